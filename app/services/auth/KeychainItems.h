#pragma once
// The item store under KeychainService: one secret per (account, access group) in the Secret
// Service, schema "com.kevolta.KevoltaBrowser.Keychain" with the attributes "account" and
// "access_group" and nothing else. Storing replaces the item of the same pair, so a second sign-in
// never leaves the first token behind.
//
// Failures carry the Secret Service's own code and text; a missing item is no failure for lookup
// (absent) and a `removed == false` answer for remove.

#include <expected>
#include <optional>
#include <string>

namespace kv::app {

struct KeychainFailure {
    int code = 0;
    std::string message; // the Secret Service's text; may be empty
};

class KeychainItems {
public:
    virtual ~KeychainItems() = default;
    virtual std::expected<void, KeychainFailure>
    store(const std::string& account, const std::string& accessGroup, const std::string& data) = 0;
    virtual std::expected<std::optional<std::string>, KeychainFailure>
    lookup(const std::string& account, const std::string& accessGroup) = 0;
    // True when an item was removed.
    virtual std::expected<bool, KeychainFailure> remove(const std::string& account,
                                                        const std::string& accessGroup) = 0;
};

// libsecret (its file backend under SECRET_BACKEND=file). Safe from any thread.
class LibsecretKeychainItems final : public KeychainItems {
public:
    std::expected<void, KeychainFailure> store(const std::string& account, const std::string& accessGroup,
                                               const std::string& data) override;
    std::expected<std::optional<std::string>, KeychainFailure>
    lookup(const std::string& account, const std::string& accessGroup) override;
    std::expected<bool, KeychainFailure> remove(const std::string& account,
                                                const std::string& accessGroup) override;
};

} // namespace kv::app
