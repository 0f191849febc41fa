#pragma once
// Keychain items in memory, with a failure to report on the next calls of each kind.

#include "app/services/auth/KeychainItems.h"

#include <map>
#include <mutex>
#include <utility>

namespace kv::app::testing {

class FakeKeychainItems final : public KeychainItems {
public:
    std::expected<void, KeychainFailure> store(const std::string& account, const std::string& accessGroup,
                                               const std::string& data) override;
    std::expected<std::optional<std::string>, KeychainFailure>
    lookup(const std::string& account, const std::string& accessGroup) override;
    std::expected<bool, KeychainFailure> remove(const std::string& account,
                                                const std::string& accessGroup) override;

    // Calls fail with this while it is set.
    std::optional<KeychainFailure> storeFailure, lookupFailure, removeFailure;
    std::map<std::pair<std::string, std::string>, std::string> items;

private:
    std::mutex mutex_;
};

} // namespace kv::app::testing
