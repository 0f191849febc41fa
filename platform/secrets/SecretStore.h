#pragma once
// Secrets (access tokens, provider keys) live in the Secret Service through libsecret, never in the
// settings file or a log. Each secret is addressed by one account name. The program owns its store and
// hands it to whatever reads secrets (llm/Configuration.h); a test hands in a MemorySecretStore.
// Every secret a store hands out or is given is registered for redaction (Redaction.h) on the way,
// whichever store it is and whoever reads it, so that no path can bring a key to a client unmasked.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv::platform {

enum class SecretError { serviceUnavailable, operationFailed };
std::string toString(SecretError error);

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Stores or replaces the secret of account.
    std::expected<void, SecretError> store(const std::string& account, const std::string& secret);
    // Absent when no secret is stored for account.
    std::expected<std::optional<std::string>, SecretError> lookup(const std::string& account);
    // True when a secret was removed.
    virtual std::expected<bool, SecretError> clear(const std::string& account) = 0;

protected:
    // What a store does; store() and lookup() register the secret around them.
    virtual std::expected<void, SecretError> write(const std::string& account, const std::string& secret) = 0;
    virtual std::expected<std::optional<std::string>, SecretError> read(const std::string& account) = 0;
};

// The Secret Service (or libsecret's file backend when SECRET_BACKEND=file), schema
// "org.kevolta.Secret" with the attribute "account".
class LibsecretStore final : public SecretStore {
public:
    std::expected<bool, SecretError> clear(const std::string& account) override;

protected:
    std::expected<void, SecretError> write(const std::string& account, const std::string& secret) override;
    std::expected<std::optional<std::string>, SecretError> read(const std::string& account) override;
};

// For unit tests.
class MemorySecretStore final : public SecretStore {
public:
    std::expected<bool, SecretError> clear(const std::string& account) override;

protected:
    std::expected<void, SecretError> write(const std::string& account, const std::string& secret) override;
    std::expected<std::optional<std::string>, SecretError> read(const std::string& account) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::string> secrets_;
};

} // namespace kv::platform
