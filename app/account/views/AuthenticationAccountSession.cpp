/*
 * Forwards web sign-in to the manager, reducing an error to its description; an empty completion
 * is skipped, since calling an empty std::function throws.
 */
#include "app/account/views/AuthenticationAccountSession.h"

namespace kv::app {

void AuthenticationAccountSession::signInWithWeb(SignInCompletion completion) {
    manager_.signInWithWeb(
        [completion = std::move(completion)](const AuthenticationManager::SignInResult& result) {
            if (!completion)
                return;
            if (result)
                completion(*result);
            else
                completion(std::unexpected(result.error().description));
        });
}

} // namespace kv::app
