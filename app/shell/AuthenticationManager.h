#pragma once
// Stand-in until the sign-in manager (app/account/AuthenticationManager.h) lands: the published
// sign-in state and user, the restore of a stored sign-in at launch and the sign-out signal, as the
// shell uses them. Restoring and signing out are handed in by the program.
//
// Main thread only.

#include "platform/core/Published.h"

#include <functional>
#include <optional>
#include <string>

namespace kv::app {

struct KevoltaUser {
    std::string id;
    std::string email;
    std::string name;
    bool operator==(const KevoltaUser&) const = default;
};

class AuthenticationManager {
public:
    enum class State { waiting, attemptingRestore, attemptingSignIn, signedIn, signedOut };
    // Restores the stored sign-in and calls done with the user, or none, on the main thread.
    using Restore = std::function<void(std::function<void(std::optional<KevoltaUser>)> done)>;

    explicit AuthenticationManager(Restore restore = {}) : restore_(std::move(restore)) {}
    AuthenticationManager(const AuthenticationManager&) = delete;
    AuthenticationManager& operator=(const AuthenticationManager&) = delete;

    platform::Published<State> state{State::waiting};
    platform::Published<std::optional<KevoltaUser>> user;
    // Emitted once a sign-out has cleared the user.
    sigc::signal<void()> signedOutSignal;

    void restoreSession(std::function<void()> done);
    void signOut();

private:
    Restore restore_;
};

} // namespace kv::app
