#pragma once
// "%XX" escapes back to their bytes, as in path segments and in header values the clients escape; a
// "%" not followed by two hex digits stays as it is.

#include <string>
#include <string_view>

namespace kv::backend {

std::string percentDecoded(std::string_view text);

} // namespace kv::backend
