#pragma once
// A secret store over the one that keeps secrets across starts (the Secret Service), for a desktop
// that runs none: once the user chose to keep secrets for this session (keepForSession()), a secret
// the store behind cannot take because no service answers is kept in this process's memory instead,
// until the program ends, and read from there first. Nothing is ever written to a file. Before that
// choice, and for every secret the service does take, it is the store behind. Any thread.

#include "platform/secrets/SecretStore.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace kv::platform {

class SessionSecretStore final : public SecretStore {
public:
    // store outlives this object.
    explicit SessionSecretStore(SecretStore& store) : store_(store) {}

    // The user's choice; it lasts until the program ends.
    void keepForSession() { keepForSession_ = true; }
    bool keepsForSession() const { return keepForSession_; }
    // Whether the account's secret lives in this process only.
    bool heldForSession(const std::string& account);
    // Whether a Secret Service answers the store behind: false when a read finds none running (the
    // serviceUnavailable a refused store() gives as well). Blocks on the service: never on the main
    // thread.
    bool keyringRuns();

    std::expected<bool, SecretError> clear(const std::string& account) override;

protected:
    std::expected<void, SecretError> write(const std::string& account, const std::string& secret) override;
    std::expected<std::optional<std::string>, SecretError> read(const std::string& account) override;

private:
    SecretStore& store_;
    std::atomic<bool> keepForSession_{false};
    std::mutex mutex_;
    std::map<std::string, std::string> session_;
};

} // namespace kv::platform
