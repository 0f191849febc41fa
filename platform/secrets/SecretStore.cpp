/*
 * Puts redaction in front of every read and write of a secret, then gives two ways of keeping one:
 * through libsecret, or in a map guarded by a mutex. Callers use store() and lookup(), which
 * register the secret and pass on to the virtual write() and read(). An error, an absent secret
 * and a found one stay three distinct results all the way up.
 */
#include "platform/secrets/SecretStore.h"

#include "platform/core/GObjectPtr.h"
#include "platform/secrets/Redaction.h"

#include <libsecret/secret.h>

namespace kv::platform {
namespace {

const SecretSchema* schema() {
    // Built once, on first use, and kept for the life of the process, so the returned pointer
    // stays valid. The value-initialised attributes after "account" have a null name, which ends
    // the list for libsecret.
    static const SecretSchema kSchema = [] {
        SecretSchema schema{};
        schema.name = "org.kevolta.Secret";
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &kSchema;
}

// Any GError counts as the service being unavailable; operationFailed is left for a store call
// that returns FALSE without setting an error.
SecretError classify(const GErrorSlot&) {
    return SecretError::serviceUnavailable;
}

} // namespace

std::string toString(SecretError error) {
    switch (error) {
    case SecretError::serviceUnavailable:
        return "the secret service is not available";
    case SecretError::operationFailed:
        return "the secret could not be stored or read";
    }
    return "secret store error";
}

std::expected<void, SecretError> SecretStore::store(const std::string& account, const std::string& secret) {
    // Registered before the write, so the secret is masked even when the write fails.
    registerSecretForRedaction(secret);
    return write(account, secret);
}

std::expected<std::optional<std::string>, SecretError> SecretStore::lookup(const std::string& account) {
    auto value = read(account);
    // The first test rules out an error, the second an account with no secret; only then is there
    // a string to register.
    if (value && *value)
        registerSecretForRedaction(**value);
    return value;
}

std::expected<void, SecretError> LibsecretStore::write(const std::string& account,
                                                       const std::string& secret) {
    GErrorSlot error;
    const std::string label = "Kevolta: " + account;
    gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                   nullptr, error.out(), "account", account.c_str(), nullptr);
    // The error slot is checked before the result, because a failed call also returns FALSE.
    if (error)
        return std::unexpected(classify(error));
    if (!ok)
        return std::unexpected(SecretError::operationFailed);
    return {};
}

std::expected<std::optional<std::string>, SecretError> LibsecretStore::read(const std::string& account) {
    GErrorSlot error;
    gchar* value =
        secret_password_lookup_sync(schema(), nullptr, error.out(), "account", account.c_str(), nullptr);
    // A null result means either a failure or no match, and only the error slot tells them apart.
    if (error)
        return std::unexpected(classify(error));
    if (!value)
        return std::optional<std::string>();
    // Copied first, since secret_password_free() wipes and releases libsecret's buffer.
    std::string text(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(text));
}

std::expected<bool, SecretError> LibsecretStore::clear(const std::string& account) {
    GErrorSlot error;
    gboolean removed =
        secret_password_clear_sync(schema(), nullptr, error.out(), "account", account.c_str(), nullptr);
    if (error)
        return std::unexpected(classify(error));
    // FALSE without an error means that nothing matched the account.
    return removed != FALSE;
}

std::expected<void, SecretError> MemorySecretStore::write(const std::string& account,
                                                          const std::string& secret) {
    std::lock_guard lock(mutex_);
    secrets_[account] = secret;
    return {};
}

std::expected<std::optional<std::string>, SecretError> MemorySecretStore::read(const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(account);
    return it == secrets_.end() ? std::optional<std::string>() : std::optional(it->second);
}

std::expected<bool, SecretError> MemorySecretStore::clear(const std::string& account) {
    std::lock_guard lock(mutex_);
    return secrets_.erase(account) > 0;
}

} // namespace kv::platform
