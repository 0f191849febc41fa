/*
 * Turns JSON values into keyring items and back, and reduces the item store's failures to one
 * error case per operation. The typed save and retrieve templates pass through saveJSON and
 * retrieveJSON, which hold the text conversion and the call to the item store. The store's own
 * code and text go to the debug log, while the caller gets just the error case or the JSON
 * library's text.
 */
#include "app/services/auth/KeychainService.h"

#include "app/services/Logger.h"
#include "app/services/auth/SessionKeychainItems.h"

namespace kv::app {
namespace {

// A missing item reported by delete: the Secret Service gives no error of its own for it.
const KeychainFailure itemNotFound{1, "no item matches the account and access group"};

// A failure without text logs nothing, so its code is not recorded either. The trailing space is
// part of the line's format, and the tests check for it.
void logFailure(std::string_view operation, const KeychainFailure& failure) {
    if (failure.message.empty())
        return;
    Logger::debug("error in " + std::string(operation) + ": " + std::to_string(failure.code) + ", " +
                  failure.message + " ");
}

} // namespace

KeychainService::KeychainService(std::string accessGroup, KeychainItems& items)
    : accessGroup_(std::move(accessGroup)), items_(items) {}

KeychainService& KeychainService::shared() {
    // The order matters: each object holds a reference to the one before it, and statics are
    // destroyed in reverse, so the references stay valid until the end.
    static LibsecretKeychainItems serviceItems;
    // Without a Secret Service a sign-in still holds until the program closes.
    static SessionKeychainItems items(serviceItems);
    static KeychainService service(std::string(bundleIdentifier), items);
    return service;
}

std::expected<void, KeychainService::Failure> KeychainService::saveJSON(const nlohmann::json& value,
                                                                        const std::string& account) {
    std::string data;
    try {
        // dump throws on text that is not valid UTF-8. That happens before the store is called, so
        // an item already kept for the account stays as it was.
        data = value.dump();
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Failure(CodingError{e.what()}));
    }
    auto stored = items_.store(account, accessGroup_, data);
    if (!stored) {
        logFailure("save", stored.error());
        return std::unexpected(Failure(KeychainError::unableToSave));
    }
    return {};
}

std::expected<std::optional<nlohmann::json>, KeychainService::Failure>
KeychainService::retrieveJSON(const std::string& account) {
    auto found = items_.lookup(account, accessGroup_);
    if (!found) {
        logFailure("retrieve", found.error());
        return std::unexpected(Failure(KeychainError::unableToRetrieve));
    }
    // Two layers are unpacked here: the outer one says whether the lookup worked, the inner one
    // whether there was an item.
    if (!*found)
        return std::optional<nlohmann::json>();
    try {
        // An item with empty text is a parse error, not an absent value.
        return std::optional<nlohmann::json>(nlohmann::json::parse(**found));
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Failure(CodingError{e.what()}));
    }
}

std::expected<void, KeychainService::Failure> KeychainService::remove(const std::string& account) {
    auto removed = items_.remove(account, accessGroup_);
    // A store failure and a plain "nothing removed" both end as unableToDelete, and only the
    // logged line tells them apart. For a missing item it reads "error in delete: 1, no item
    // matches the account and access group ".
    if (!removed || !*removed) {
        logFailure("delete", removed ? itemNotFound : removed.error());
        return std::unexpected(Failure(KeychainError::unableToDelete));
    }
    return {};
}

std::string toString(KeychainService::KeychainError error) {
    switch (error) {
    case KeychainService::KeychainError::unableToSave:
        return "unableToSave";
    case KeychainService::KeychainError::unableToRetrieve:
        return "unableToRetrieve";
    case KeychainService::KeychainError::unableToDelete:
        return "unableToDelete";
    }
    // Reached only by a value outside the enum, such as one made by a cast. With no default label,
    // compilers can warn when a new case is not handled above.
    return "keychain error";
}

std::string describe(const KeychainService::Failure& failure) {
    if (const auto* error = std::get_if<KeychainService::KeychainError>(&failure))
        return toString(*error);
    return std::get<KeychainService::CodingError>(failure).description;
}

} // namespace kv::app
