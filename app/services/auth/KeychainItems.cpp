/*
 * Runs the three item operations as blocking libsecret calls, each of which passes the account and
 * access group as the attributes that pick out the item. The calls share one schema and one error
 * pattern: an error slot is handed to libsecret, tested before the result is looked at, and turned
 * into a KeychainFailure. A caller waits until the Secret Service has answered.
 */
#include "app/services/auth/KeychainItems.h"

#include "platform/core/GObjectPtr.h"

#include <libsecret/secret.h>

namespace kv::app {
namespace {

const SecretSchema* schema() {
    // Built on first use and kept until the process ends, since callers receive a pointer to it;
    // C++ makes the initialisation of a local static thread-safe.
    static const SecretSchema kSchema = [] {
        // The empty braces zero the unused attribute slots; libsecret reads the attributes up to
        // the first null name.
        SecretSchema schema{};
        schema.name = "com.kevolta.KevoltaBrowser.Keychain";
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &kSchema;
}

// Needs a non-null error. The text is copied, so the result does not depend on the GError, which
// stays with the caller's slot.
KeychainFailure failureOf(GError* error) {
    return {error->code, error->message ? error->message : ""};
}

} // namespace

std::expected<void, KeychainFailure> LibsecretKeychainItems::store(const std::string& account,
                                                                   const std::string& accessGroup,
                                                                   const std::string& data) {
    platform::GErrorSlot error;
    // The label is only for display in keyring managers; lookup and remove match by the
    // attributes.
    const std::string label = "Kevolta: " + account;
    // Storing under attributes that match an existing item replaces its secret.
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), data.c_str(), nullptr, error.out(), "account",
        account.c_str(), "access_group", accessGroup.c_str(), nullptr);
    if (error)
        return std::unexpected(failureOf(*error.out()));
    if (!ok)
        return std::unexpected(KeychainFailure{-1, "the item was not stored"});
    return {};
}

std::expected<std::optional<std::string>, KeychainFailure>
LibsecretKeychainItems::lookup(const std::string& account, const std::string& accessGroup) {
    platform::GErrorSlot error;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, error.out(), "account", account.c_str(),
                                               "access_group", accessGroup.c_str(), nullptr);
    if (error)
        return std::unexpected(failureOf(*error.out()));
    // Null means "no match" only because the error was ruled out first.
    if (!value)
        return std::optional<std::string>();
    // Copied before the free, because the buffer is libsecret's and secret_password_free wipes and
    // releases it.
    std::string text(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(text));
}

std::expected<bool, KeychainFailure> LibsecretKeychainItems::remove(const std::string& account,
                                                                    const std::string& accessGroup) {
    platform::GErrorSlot error;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, error.out(), "account", account.c_str(), "access_group",
                                   accessGroup.c_str(), nullptr);
    if (error)
        return std::unexpected(failureOf(*error.out()));
    return removed != FALSE;
}

} // namespace kv::app
