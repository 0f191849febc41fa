#include "agent/Server/SignedInUser.h"

namespace kv::agent {

std::optional<std::string> signedInUserId(const SignedInUserProvider& provider) {
    if (!provider)
        return std::nullopt;
    auto id = provider();
    if (id && id->empty())
        return std::nullopt;
    return id;
}

} // namespace kv::agent
