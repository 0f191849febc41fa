#pragma once
// Unguessable texts from the kernel's cryptographic source: the bearer tokens of the back end and the
// one-time values of its sign-in form.

#include <cstddef>
#include <expected>
#include <string>

namespace kv::backend {

// `bytes` random bytes in base64url without padding (32 bytes: 43 characters); an error only when the
// kernel's source cannot be read.
std::expected<std::string, std::string> randomToken(std::size_t bytes = 32);

} // namespace kv::backend
