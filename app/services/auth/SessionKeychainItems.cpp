/*
 * Wraps another item store and falls back to a map in memory when a store call fails. The outcome
 * of store decides where an item lives; lookup and remove turn to the map before the wrapped
 * store. The mutex guards the map and is not held during calls to the wrapped store, so a slow
 * keyring does not block access to the map.
 */
#include "app/services/auth/SessionKeychainItems.h"

#include "app/services/Logger.h"

namespace kv::app {

std::expected<void, KeychainFailure> SessionKeychainItems::store(const std::string& account,
                                                                 const std::string& accessGroup,
                                                                 const std::string& data) {
    auto stored = items_.store(account, accessGroup, data);
    std::lock_guard lock(mutex_);
    if (stored) {
        // Lookup reads the map first, so an older entry left here would hide the value just
        // stored.
        session_.erase({account, accessGroup});
        return stored;
    }
    Logger::warn("no keyring took " + account + " (" + stored.error().message +
                 "): it is kept until the program closes; install gnome-keyring to keep it");
    session_[{account, accessGroup}] = data;
    // Reported as success, so a caller learns of the fallback only from the warning or
    // heldForSession.
    return {};
}

std::expected<std::optional<std::string>, KeychainFailure>
SessionKeychainItems::lookup(const std::string& account, const std::string& accessGroup) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = session_.find({account, accessGroup}); found != session_.end())
            return std::optional(found->second);
    }
    return items_.lookup(account, accessGroup);
}

std::expected<bool, KeychainFailure> SessionKeychainItems::remove(const std::string& account,
                                                                  const std::string& accessGroup) {
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        held = session_.erase({account, accessGroup}) > 0;
    }
    // Asked even when memory held the item, since the wrapped store may have an older value for
    // the same pair. Its failure is then ignored: dropping the memory copy already counts as a
    // removal.
    auto removed = items_.remove(account, accessGroup);
    if (held)
        return true;
    return removed;
}

bool SessionKeychainItems::heldForSession(const std::string& account, const std::string& accessGroup) {
    std::lock_guard lock(mutex_);
    return session_.contains({account, accessGroup});
}

} // namespace kv::app
