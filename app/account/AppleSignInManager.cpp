/*
 * Delivers one authorization outcome to the one held callback; both delegate callbacks and a
 * replacing await go through resume.
 */
#include "app/account/AppleSignInManager.h"

namespace kv::app {

void AppleSignInManager::await(Continuation continuation) {
    // Must come before the store, or the new caller would receive this error.
    resume(std::unexpected(AuthorizationError{"another authorization request took its place"}));
    continuation_ = std::move(continuation);
}

void AppleSignInManager::didCompleteWithAuthorization(const Authorization& authorization) {
    if (const auto* credential = std::get_if<AppleIDCredential>(&authorization.credential))
        resume(*credential);
    else
        resume(std::unexpected(AuthorizationError{"the authorization carries no Apple ID credential"}));
}

void AppleSignInManager::didCompleteWithError(const AuthorizationError& error) {
    resume(std::unexpected(error));
}

void AppleSignInManager::resume(Result result) {
    if (!continuation_)
        return;
    // Dropped before the call, so a callback arriving from inside it finds nothing to resume.
    auto continuation = std::move(*continuation_);
    // Moving the value out leaves the optional engaged, so without this isWaiting() would stay
    // true.
    continuation_.reset();
    // The held std::function may be empty, and calling it would throw.
    if (continuation)
        continuation(std::move(result));
}

} // namespace kv::app
