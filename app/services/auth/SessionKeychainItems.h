#pragma once
// Keychain items over the ones in the Secret Service, for a desktop that runs none: an item the
// service cannot take is kept in this process's memory instead, so that a sign-in holds while the
// program runs; the next start finds nothing and asks again. Items in memory are read first and
// removed with the service's. Nothing is ever written to a file. Any thread.

#include "app/services/auth/KeychainItems.h"

#include <map>
#include <mutex>
#include <utility>

namespace kv::app {

class SessionKeychainItems final : public KeychainItems {
public:
    // items outlives this object.
    explicit SessionKeychainItems(KeychainItems& items) : items_(items) {}

    std::expected<void, KeychainFailure> store(const std::string& account, const std::string& accessGroup,
                                               const std::string& data) override;
    std::expected<std::optional<std::string>, KeychainFailure>
    lookup(const std::string& account, const std::string& accessGroup) override;
    std::expected<bool, KeychainFailure> remove(const std::string& account,
                                                const std::string& accessGroup) override;

    bool heldForSession(const std::string& account, const std::string& accessGroup);

private:
    KeychainItems& items_;
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> session_;
};

} // namespace kv::app
