#pragma once
// The signed-in user's identifier as the back-end clients send it. The application installs a provider
// from its sign-in state; until then nobody counts as signed in. Read at every request, so a sign-in or
// sign-out takes effect on the next request.

#include <functional>
#include <optional>
#include <string>

namespace kv::agent {

using SignedInUserProvider = std::function<std::optional<std::string>()>;

// Returns the previous provider.
SignedInUserProvider setSignedInUserProvider(SignedInUserProvider provider);
// Absent when nobody is signed in (or the provider gives an empty identifier).
std::optional<std::string> signedInUserId();

} // namespace kv::agent
