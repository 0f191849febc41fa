#pragma once
// A secret store whose service is away: it takes nothing and reads nothing.

#include "platform/secrets/SecretStore.h"

namespace kv::app::testing {

class RefusingSecretStore final : public platform::SecretStore {
public:
    std::expected<void, platform::SecretError> write(const std::string&, const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
    std::expected<std::optional<std::string>, platform::SecretError> read(const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
    std::expected<bool, platform::SecretError> clear(const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
};

} // namespace kv::app::testing
