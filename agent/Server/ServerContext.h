#pragma once
// What the back-end clients read besides their arguments. The program builds it from its own
// configuration, sign-in state and version and hands it to each client it makes; a test builds one
// over the loopback stub.

#include "agent/Server/SignedInUser.h"
#include "llm/Configuration.h"

#include <optional>
#include <string>

namespace kv::agent {

struct ServerContext {
    // Addresses, tokens and provider keys (ServerEnvironment.h, LanguageServer.h).
    llm::Configuration configuration;
    // The signed-in user, asked at every request; empty: nobody is signed in.
    SignedInUserProvider signedInUser;
    // The application's version text, sent as "app_version" ("0" when absent).
    std::optional<std::string> bundleShortVersion;
};

} // namespace kv::agent
