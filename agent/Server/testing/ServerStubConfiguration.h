#pragma once
// A configuration that points every back-end address of the agent library's clients at one loopback
// stub and gives each token and provider key a fake value, and a client context over it.

#include "agent/Server/ServerContext.h"
#include "llm/Configuration.h"

#include <map>
#include <string>

namespace kv::agent::testing {

using Entries = std::map<std::string, std::string>;

inline Entries defaultServerSecrets() {
    return {{"agent.server.stagingToken", "stg-token-A-0123456789abcdefghij"},
            {"agent.server.productionToken", "prod-token-B-0123456789ab"},
            {"agent.server.cloudrunToken", "cloudrunTokenC0123456789abcdefgh"},
            {"agent.languageService.token", "lsToken012345678"},
            {"agent.languageService.anthropicKey", "test-anthropic-key-0123456789"},
            {"agent.languageService.googleKey", "test-google-key-0123456789"},
            {"agent.languageService.openaiKey", "test-openai-key-0123456789"},
            {"agent.languageService.groqKey", "test-groq-key-0123456789"}};
}

inline llm::Configuration serverStubConfiguration(int port, Entries extraSettings = {},
                                                  Entries secrets = defaultServerSecrets()) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    Entries settings = {{"agent.server.localOrigin", origin},
                        {"agent.server.hipaaOrigin", origin},
                        {"agent.server.cloudrunOrigin", origin},
                        {"agent.cloudFunctions.origin", origin},
                        {"agent.cloudFunctions.annotationOrigin", origin}};
    for (auto& [key, value] : extraSettings)
        settings[key] = value;
    return llm::Configuration(llm::fixedConfigurationSources(std::move(settings), std::move(secrets)));
}

// Nobody signed in and no version, unless the test sets them.
inline ServerContext serverStubContext(int port, Entries extraSettings = {},
                                       Entries secrets = defaultServerSecrets()) {
    return ServerContext{serverStubConfiguration(port, std::move(extraSettings), std::move(secrets)), {}, {}};
}

} // namespace kv::agent::testing
