#pragma once
// Small values in the user's keyring, one item per account name, each tagged with the store's
// access group. A value is kept in its JSON form: the text hello is stored as the seven bytes
// "hello" (quotes included) and read back through the JSON decoder.
//
// save replaces the account's item (whatever it held); retrieve gives absent for an account without
// an item; delete of an account without an item fails with unableToDelete. When the Secret Service
// reports a failure, a debug line "error in save: <code>, <text> " (retrieve, delete alike) comes
// before the error. A value that does not encode, or stored data that does not decode, fails with
// the JSON library's text instead.
//
// No state of its own; safe from any thread.

#include "app/services/auth/KeychainItems.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kv::app {

class KeychainService {
public:
    enum class KeychainError { unableToSave, unableToRetrieve, unableToDelete };
    // An encoding or decoding error of the stored form.
    struct CodingError {
        std::string description;
        bool operator==(const CodingError&) const = default;
    };
    using Failure = std::variant<KeychainError, CodingError>;

    static constexpr std::string_view bundleIdentifier = "com.kevolta.KevoltaBrowser";

    KeychainService(std::string accessGroup, KeychainItems& items);

    // The process's store: access group "com.kevolta.KevoltaBrowser" over libsecret; without a
    // Secret Service its items are kept in memory until the program closes (SessionKeychainItems.h).
    static KeychainService& shared();

    const std::string& accessGroup() const { return accessGroup_; }

    template <class T> std::expected<void, Failure> save(const T& value, const std::string& account) {
        nlohmann::json encoded;
        try {
            encoded = value;
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(Failure(CodingError{e.what()}));
        }
        return saveJSON(encoded, account);
    }

    template <class T> std::expected<std::optional<T>, Failure> retrieve(const std::string& account) {
        auto json = retrieveJSON(account);
        if (!json)
            return std::unexpected(json.error());
        if (!*json)
            return std::optional<T>();
        try {
            return std::optional<T>((*json)->template get<T>());
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(Failure(CodingError{e.what()}));
        }
    }

    std::expected<void, Failure> remove(const std::string& account);

    std::expected<void, Failure> saveJSON(const nlohmann::json& value, const std::string& account);
    std::expected<std::optional<nlohmann::json>, Failure> retrieveJSON(const std::string& account);

private:
    std::string accessGroup_;
    KeychainItems& items_;
};

std::string toString(KeychainService::KeychainError error);
// The error's text: the case name, or the coding error's description.
std::string describe(const KeychainService::Failure& failure);

} // namespace kv::app
