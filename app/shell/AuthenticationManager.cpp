/*
 * Publishes sign-in state and user, always setting state first and notifying through done or
 * signedOutSignal only after the updates.
 */
#include "app/shell/AuthenticationManager.h"

namespace kv::app {

void AuthenticationManager::restoreSession(std::function<void()> done) {
    if (!restore_) {
        state.set(State::signedOut);
        if (done)
            done();
        return;
    }
    state.set(State::attemptingRestore);
    // The callback captures this, so the manager must outlive a pending restore.
    restore_([this, done = std::move(done)](std::optional<KevoltaUser> restored) {
        state.set(restored ? State::signedIn : State::signedOut);
        user.set(std::move(restored));
        if (done)
            done();
    });
}

void AuthenticationManager::signOut() {
    state.set(State::signedOut);
    user.set(std::nullopt);
    signedOutSignal.emit();
}

} // namespace kv::app
