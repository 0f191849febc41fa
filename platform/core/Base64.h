#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// Standard alphabet with padding.
std::string base64Encode(std::span<const uint8_t> bytes);
// Accepts padded or unpadded input; whitespace is skipped. Absent for any other character.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

} // namespace kv::platform
