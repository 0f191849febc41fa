#pragma once
// A secret store that starts reading the secrets a program needs at start-up on a work queue as soon
// as it is made, so that the first read (which opens the secret service) does not hold up the main
// thread. The first lookup of a prefetched account takes the value read ahead, waiting for it only if
// it has not arrived; every later lookup, and every other account, goes to the store behind. Storing
// or clearing an account drops what was read ahead for it. Any thread.

#include "platform/core/WorkQueue.h"
#include "platform/secrets/SecretStore.h"

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv::platform {

class PrefetchedSecretStore final : public SecretStore {
public:
    // store outlives this object.
    PrefetchedSecretStore(SecretStore& store, const std::vector<std::string>& accounts);

    std::expected<bool, SecretError> clear(const std::string& account) override;

protected:
    std::expected<void, SecretError> write(const std::string& account, const std::string& secret) override;
    std::expected<std::optional<std::string>, SecretError> read(const std::string& account) override;

private:
    using Read = std::expected<std::optional<std::string>, SecretError>;

    SecretStore& store_;
    std::mutex mutex_;
    std::map<std::string, std::future<Read>> ahead_;
    // Last: it joins its thread first when this object goes, while the members above still live.
    WorkQueue queue_{{.kind = WorkQueue::Kind::serial, .name = "kv-secrets"}};
};

} // namespace kv::platform
