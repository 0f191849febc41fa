#pragma once
// The signed-in user's identifier as the back-end clients send it. The application hands the clients a
// provider over its sign-in state (ServerContext); without one nobody counts as signed in. Asked at
// every request, so a sign-in or sign-out takes effect on the next request.

#include <functional>
#include <optional>
#include <string>

namespace kv::agent {

using SignedInUserProvider = std::function<std::optional<std::string>()>;

// Absent when there is no provider, nobody is signed in, or the provider gives an empty identifier.
std::optional<std::string> signedInUserId(const SignedInUserProvider& provider);

} // namespace kv::agent
