#pragma once
// Where hosts, ports and credentials of model servers and back ends come from. Nothing of the kind is
// built in: settings come from the user-defaults store, then the environment; secrets from the
// environment, then the secret store. A test installs its own sources.
//
// Environment names are derived from the key: "llm.groq.apiKey" -> KV_LLM_GROQ_APIKEY.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::llm {

struct ConfigurationSources {
    std::function<std::optional<std::string>(std::string_view key)> setting;
    std::function<std::optional<std::string>(std::string_view account)> secret;
};

// The default sources (settings, environment, secret store).
ConfigurationSources defaultConfigurationSources();
// Replaces the sources process-wide; returns the previous ones.
ConfigurationSources setConfigurationSources(ConfigurationSources sources);

// An empty value counts as absent.
std::optional<std::string> configSetting(std::string_view key);
std::optional<std::string> configSecret(std::string_view account);

std::string environmentName(std::string_view key);

} // namespace kv::llm
