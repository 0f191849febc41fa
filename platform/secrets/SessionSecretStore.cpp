/*
 * Tries the store behind first when writing and falls back to a map in memory, while reading looks
 * in the map first. The mutex guards only the map and is not held during calls to the store
 * behind, so a slow service does not block heldForSession().
 */
#include "platform/secrets/SessionSecretStore.h"

namespace kv::platform {

bool SessionSecretStore::heldForSession(const std::string& account) {
    std::lock_guard lock(mutex_);
    return session_.contains(account);
}

bool SessionSecretStore::keyringRuns() {
    // An account nothing stores under: the read asks the service and finds nothing.
    const auto read = store_.lookup("keyring-check");
    // An empty result counts as an answer, and so does operationFailed.
    return read || read.error() != SecretError::serviceUnavailable;
}

std::expected<void, SecretError> SessionSecretStore::write(const std::string& account,
                                                           const std::string& secret) {
    auto stored = store_.store(account, secret);
    std::lock_guard lock(mutex_);
    if (stored) {
        // The service holds it now: an older copy here must not hide it.
        session_.erase(account);
        return stored;
    }
    // A service that answered but refused is reported as it is, never covered by a copy in memory.
    if (stored.error() != SecretError::serviceUnavailable || !keepForSession_)
        return stored;
    session_[account] = secret;
    return {};
}

std::expected<std::optional<std::string>, SecretError> SessionSecretStore::read(const std::string& account) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = session_.find(account); found != session_.end())
            return std::optional(found->second);
    }
    return store_.lookup(account);
}

std::expected<bool, SecretError> SessionSecretStore::clear(const std::string& account) {
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        held = session_.erase(account) > 0;
    }
    auto cleared = store_.clear(account);
    // With the service away, removing the session copy is success enough; other errors are passed
    // on even if a copy was held.
    if (!cleared && held && cleared.error() == SecretError::serviceUnavailable)
        return true;
    if (cleared)
        return *cleared || held;
    return cleared;
}

} // namespace kv::platform
