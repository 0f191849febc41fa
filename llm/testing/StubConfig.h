#pragma once
// Points every model server of the configuration at one loopback stub and gives each a fake key.

#include "llm/Configuration.h"

#include <map>
#include <string>

namespace kv::llm::testing {

class ScopedStubConfiguration {
public:
    explicit ScopedStubConfiguration(int port, std::map<std::string, std::string> extraSettings = {},
                                     std::map<std::string, std::string> secrets = defaultSecrets()) {
        std::map<std::string, std::string> settings;
        for (const char* server :
             {"openai", "groq", "anyscale", "hyperbolic", "parasail", "kevolam", "kevolam_staging", "nos",
              "lepton.llama3_70b_lepton", "lepton.llama31_405b_lepton", "lepton.llama31_70b_lepton"}) {
            const std::string prefix = std::string("llm.") + server;
            settings[prefix + ".host"] = "127.0.0.1";
            settings[prefix + ".port"] = std::to_string(port);
            settings[prefix + ".scheme"] = "http";
        }
        for (auto& [k, v] : extraSettings)
            settings[k] = v;
        ConfigurationSources sources;
        sources.setting = [settings](std::string_view key) -> std::optional<std::string> {
            auto it = settings.find(std::string(key));
            return it == settings.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        sources.secret = [secrets](std::string_view key) -> std::optional<std::string> {
            auto it = secrets.find(std::string(key));
            return it == secrets.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        previous_ = setConfigurationSources(std::move(sources));
    }
    ~ScopedStubConfiguration() { setConfigurationSources(std::move(previous_)); }
    ScopedStubConfiguration(const ScopedStubConfiguration&) = delete;
    ScopedStubConfiguration& operator=(const ScopedStubConfiguration&) = delete;

    static std::map<std::string, std::string> defaultSecrets() {
        return {{"llm.openai.apiKey", "sk-test-openai-0123456789"},
                {"llm.groq.apiKey", "gsk-test-groq-0123456789"},
                {"llm.lepton.apiKey", "lepton-test-0123456789"},
                {"llm.anyscale.apiKey", "esecret-test-anyscale"},
                {"llm.hyperbolic.apiKey", "hyperbolic-test-0123456789"},
                {"llm.kevolam.apiKey", "kevolam-test-0123456789"},
                {"llm.kevolam_staging.apiKey", "staging-test-0123456789"},
                {"llm.parasail.apiKey", "parasail-test-0123456789"}};
    }

private:
    ConfigurationSources previous_;
};

} // namespace kv::llm::testing
