/*
 * Puts a one-time cache of pending reads in front of another secret store. The constructor posts
 * one read per listed account, and each future sits in a map until the first lookup takes it or a
 * change drops it.
 */
#include "platform/secrets/PrefetchedSecretStore.h"

namespace kv::platform {

PrefetchedSecretStore::PrefetchedSecretStore(SecretStore& store, const std::vector<std::string>& accounts)
    : store_(store) {
    std::lock_guard lock(mutex_);
    // A repeated account keeps its first future, though its second read is posted all the same.
    for (const std::string& account : accounts)
        ahead_.try_emplace(account, postForResult(queue_, [this, account](const CancellationToken&) {
                               return store_.lookup(account);
                           }));
}

std::expected<void, SecretError> PrefetchedSecretStore::write(const std::string& account,
                                                              const std::string& secret) {
    {
        std::lock_guard lock(mutex_);
        // Dropped before the store is changed, so a lookup that follows cannot return the older
        // value.
        ahead_.erase(account);
    }
    return store_.store(account, secret);
}

std::expected<std::optional<std::string>, SecretError>
PrefetchedSecretStore::read(const std::string& account) {
    std::future<Read> ahead;
    {
        std::lock_guard lock(mutex_);
        if (auto found = ahead_.find(account); found != ahead_.end()) {
            // Moved out under the mutex, so just one caller gets it and the wait below holds up no
            // other account. A failed read is used up in the same way, and the next lookup asks
            // the store again.
            ahead = std::move(found->second);
            ahead_.erase(found);
        }
    }
    return ahead.valid() ? ahead.get() : store_.lookup(account);
}

std::expected<bool, SecretError> PrefetchedSecretStore::clear(const std::string& account) {
    {
        std::lock_guard lock(mutex_);
        ahead_.erase(account);
    }
    return store_.clear(account);
}

} // namespace kv::platform
