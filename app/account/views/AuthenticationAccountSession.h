#pragma once
// The account views' session over the sign-in manager: its published user as it is, its web sign-in
// with a failure turned into the failure's description, its sign-out. Main thread only.

#include "app/account/AuthenticationManager.h"
#include "app/account/views/AccountSession.h"

namespace kv::app {

class AuthenticationAccountSession final : public AccountSession {
public:
    // manager must outlive the session.
    explicit AuthenticationAccountSession(AuthenticationManager& manager) : manager_(manager) {}

    platform::Published<std::optional<KevoltaUser>>& user() override { return manager_.user; }
    void signInWithWeb(SignInCompletion completion) override;
    void signOut() override { manager_.signOut(); }

private:
    AuthenticationManager& manager_;
};

} // namespace kv::app
