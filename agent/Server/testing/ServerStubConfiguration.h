#pragma once
// Points every back-end address of the agent library's clients at one loopback stub and gives each
// token and provider key a fake value. Restores the previous configuration at the end of scope.

#include "llm/Configuration.h"

#include <map>
#include <string>

namespace kv::agent::testing {

class ScopedServerConfiguration {
public:
    using Entries = std::map<std::string, std::string>;

    explicit ScopedServerConfiguration(int port, Entries extraSettings = {},
                                       Entries secrets = defaultSecrets()) {
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        Entries settings = {{"agent.server.localOrigin", origin},
                            {"agent.server.hipaaOrigin", origin},
                            {"agent.server.cloudrunOrigin", origin},
                            {"agent.cloudFunctions.origin", origin},
                            {"agent.cloudFunctions.annotationOrigin", origin}};
        for (auto& [key, value] : extraSettings)
            settings[key] = value;
        llm::ConfigurationSources sources;
        sources.setting = [settings](std::string_view key) -> std::optional<std::string> {
            auto it = settings.find(std::string(key));
            return it == settings.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        sources.secret = [secrets](std::string_view key) -> std::optional<std::string> {
            auto it = secrets.find(std::string(key));
            return it == secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        previous_ = llm::setConfigurationSources(std::move(sources));
    }
    ~ScopedServerConfiguration() { llm::setConfigurationSources(std::move(previous_)); }
    ScopedServerConfiguration(const ScopedServerConfiguration&) = delete;
    ScopedServerConfiguration& operator=(const ScopedServerConfiguration&) = delete;

    static Entries defaultSecrets() {
        return {{"agent.server.stagingToken", "stg-token-A-0123456789abcdefghij"},
                {"agent.server.productionToken", "prod-token-B-0123456789ab"},
                {"agent.server.cloudrunToken", "cloudrunTokenC0123456789abcdefgh"},
                {"agent.languageService.token", "lsToken012345678"},
                {"agent.languageService.anthropicKey", "test-anthropic-key-0123456789"},
                {"agent.languageService.googleKey", "test-google-key-0123456789"},
                {"agent.languageService.openaiKey", "test-openai-key-0123456789"},
                {"agent.languageService.groqKey", "test-groq-key-0123456789"}};
    }

private:
    llm::ConfigurationSources previous_;
};

} // namespace kv::agent::testing
