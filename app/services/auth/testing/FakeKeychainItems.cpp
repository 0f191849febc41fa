/*
 * Keeps keychain items in a map keyed by account and access group together, so one account can
 * hold a separate item in each group. A failure set for an operation is returned before the map is
 * touched. The lock covers these calls only; a test reading the public fields must not do so while
 * another thread calls.
 */
#include "app/services/auth/testing/FakeKeychainItems.h"

namespace kv::app::testing {

std::expected<void, KeychainFailure> FakeKeychainItems::store(const std::string& account,
                                                              const std::string& accessGroup,
                                                              const std::string& data) {
    std::lock_guard lock(mutex_);
    if (storeFailure)
        return std::unexpected(*storeFailure);
    items[{account, accessGroup}] = data;
    return {};
}

std::expected<std::optional<std::string>, KeychainFailure>
FakeKeychainItems::lookup(const std::string& account, const std::string& accessGroup) {
    std::lock_guard lock(mutex_);
    if (lookupFailure)
        return std::unexpected(*lookupFailure);
    const auto it = items.find({account, accessGroup});
    // A missing item is a success with an empty optional, not a failure.
    return it == items.end() ? std::optional<std::string>() : std::optional(it->second);
}

std::expected<bool, KeychainFailure> FakeKeychainItems::remove(const std::string& account,
                                                               const std::string& accessGroup) {
    std::lock_guard lock(mutex_);
    if (removeFailure)
        return std::unexpected(*removeFailure);
    return items.erase({account, accessGroup}) > 0;
}

} // namespace kv::app::testing
