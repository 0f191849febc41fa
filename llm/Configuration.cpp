/*
 * Answers a key with an optional string by calling one of two stored functions, one for settings
 * and one for secrets. The factories here build that pair, either over the program's stores and
 * the environment or over fixed tables. Configuration then applies the rules common to both: no
 * source or an empty value means absent, and a secret is registered before it leaves.
 */
#include "llm/Configuration.h"

#include "llm/Log.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"

#include <cctype>
#include <cstdlib>

namespace kv::llm {
namespace {

std::optional<std::string> fromEnvironment(std::string_view key) {
    const char* value = std::getenv(environmentName(key).c_str());
    if (value && *value)
        return std::string(value);
    return std::nullopt;
}

// Applied to the final answer, so the empty-is-absent rule also holds for sources that do not
// check it, such as the fixed tables.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && value->empty())
        return std::nullopt;
    return value;
}

using Table = std::map<std::string, std::string>;

std::function<std::optional<std::string>(std::string_view)> lookupIn(Table table) {
    return [table = std::move(table)](std::string_view key) -> std::optional<std::string> {
        auto it = table.find(std::string(key));
        return it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

} // namespace

std::string environmentName(std::string_view key) {
    std::string name = "KV_";
    // Different keys can share one variable: "a.b" and "a-b" both become KV_A_B. The casts are
    // needed because isalnum and toupper are undefined for negative char values.
    for (char c : key)
        name.push_back(std::isalnum(static_cast<unsigned char>(c))
                           ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                           : '_');
    return name;
}

ConfigurationSources defaultConfigurationSources(const platform::Settings& settings,
                                                 platform::SecretStore& secrets,
                                                 SecretEnvironment environmentSecrets) {
    ConfigurationSources sources;
    sources.setting = [&settings](std::string_view key) -> std::optional<std::string> {
        if (auto value = settings.string(key); value && !value->empty())
            return value;
        return fromEnvironment(key);
    };
    sources.secret = [&secrets, taken = std::move(environmentSecrets)](
                         std::string_view account) -> std::optional<std::string> {
        if (auto value = taken.value(environmentName(account)))
            return value;
        if (auto value = fromEnvironment(account))
            return value;
        // The result has two layers, a failed lookup and a missing entry. Both end as absent, so a
        // caller cannot tell them apart.
        auto stored = secrets.lookup(std::string(account));
        if (stored && *stored)
            return **stored;
        return std::nullopt;
    };
    return sources;
}

ConfigurationSources fixedConfigurationSources(Table settings, Table secrets) {
    return ConfigurationSources{lookupIn(std::move(settings)), lookupIn(std::move(secrets))};
}

Configuration::Configuration(ConfigurationSources sources)
    : sources_(std::make_shared<const ConfigurationSources>(std::move(sources))) {}

std::optional<std::string> Configuration::setting(std::string_view key) const {
    if (!sources_ || !sources_->setting)
        return std::nullopt;
    return nonEmpty(sources_->setting(key));
}

std::optional<std::string> Configuration::secret(std::string_view account) const {
    if (!sources_ || !sources_->secret)
        return std::nullopt;
    auto secret = nonEmpty(sources_->secret(account));
    // Registration comes before the return, so the caller cannot log the value unredacted first.
    if (secret)
        registerSecretForRedaction(*secret);
    return secret;
}

} // namespace kv::llm
