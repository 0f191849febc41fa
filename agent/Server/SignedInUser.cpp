#include "agent/Server/SignedInUser.h"

#include <mutex>
#include <utility>

namespace kv::agent {
namespace {

std::mutex& providerMutex() {
    static std::mutex mutex;
    return mutex;
}

SignedInUserProvider& currentProvider() {
    static SignedInUserProvider provider;
    return provider;
}

} // namespace

SignedInUserProvider setSignedInUserProvider(SignedInUserProvider provider) {
    std::lock_guard lock(providerMutex());
    return std::exchange(currentProvider(), std::move(provider));
}

std::optional<std::string> signedInUserId() {
    SignedInUserProvider provider;
    {
        std::lock_guard lock(providerMutex());
        provider = currentProvider();
    }
    if (!provider)
        return std::nullopt;
    auto id = provider();
    if (id && id->empty())
        return std::nullopt;
    return id;
}

} // namespace kv::agent
