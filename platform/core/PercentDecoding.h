#pragma once
// "%XX" escapes back to their bytes, as in addresses, path segments and header values the clients
// escape. "+" stays "+": this is no form encoding.

#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// None when a "%" is not followed by two hex digits or an escape stands for a NUL byte.
std::optional<std::string> percentDecoded(std::string_view text);

// A "%" not followed by two hex digits stays as it is.
std::string percentDecodedLeniently(std::string_view text);

} // namespace kv::platform
