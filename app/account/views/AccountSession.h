#pragma once
// What the account views use of the sign-in state: the signed-in user (published, absent while
// nobody is signed in), signing in through the web and signing out. The program's is
// AuthenticationAccountSession over the sign-in manager; tests and the view host use fakes.
// Main thread only.

#include "app/services/auth/KevoltaUser.h"
#include "platform/core/Published.h"

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace kv::app {

class AccountSession {
public:
    // The token on success, else the error's description.
    using SignInCompletion = std::function<void(std::expected<std::string, std::string>)>;

    virtual ~AccountSession() = default;
    virtual platform::Published<std::optional<KevoltaUser>>& user() = 0;
    virtual void signInWithWeb(SignInCompletion completion) = 0;
    virtual void signOut() = 0;
};

} // namespace kv::app
