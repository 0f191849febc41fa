#pragma once
// base64url without padding, the alphabet of token texts.

#include <cstdint>
#include <span>
#include <string>

namespace kv::backend {

std::string base64URLEncode(std::span<const std::uint8_t> bytes);

} // namespace kv::backend
