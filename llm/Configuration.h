#pragma once
// Where hosts, ports and credentials of model servers and back ends come from. Nothing of the kind is
// built in: the program builds one Configuration from its settings store and secret store and hands it
// to what reads it (the model factory, the back-end clients); a test builds one from fixed tables.
//
// Environment names are derived from the key: "llm.groq.apiKey" -> KV_LLM_GROQ_APIKEY.

#include "llm/SecretEnvironment.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {
class SecretStore;
class Settings;
} // namespace kv::platform

namespace kv::llm {

struct ConfigurationSources {
    std::function<std::optional<std::string>(std::string_view key)> setting;
    std::function<std::optional<std::string>(std::string_view account)> secret;
};

// A cheap-to-copy, read-only view of one set of sources; copies share them. The default one has no
// sources: every entry is absent.
class Configuration {
public:
    Configuration() = default;
    explicit Configuration(ConfigurationSources sources);

    // An empty value counts as absent.
    std::optional<std::string> setting(std::string_view key) const;
    // An empty value counts as absent. A secret handed out is registered for redaction in log lines.
    std::optional<std::string> secret(std::string_view account) const;

private:
    std::shared_ptr<const ConfigurationSources> sources_;
};

// The program's sources: a setting from the settings store, then the environment; a secret from the
// environment (the keys taken out of it at start-up first, see SecretEnvironment), then the secret
// store. Both stores must outlive the sources.
ConfigurationSources defaultConfigurationSources(const platform::Settings& settings,
                                                 platform::SecretStore& secrets,
                                                 SecretEnvironment environmentSecrets = {});

// Sources answering from fixed tables (tests, tools).
ConfigurationSources fixedConfigurationSources(std::map<std::string, std::string> settings,
                                               std::map<std::string, std::string> secrets);

std::string environmentName(std::string_view key);

} // namespace kv::llm
