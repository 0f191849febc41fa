#include "llm/Configuration.h"

#include "llm/Log.h"
#include "platform/secrets/SecretStore.h"
#include "platform/settings/Settings.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace kv::llm {
namespace {

std::optional<std::string> fromEnvironment(std::string_view key) {
    const char* value = std::getenv(environmentName(key).c_str());
    if (value && *value)
        return std::string(value);
    return std::nullopt;
}

std::mutex& sourcesMutex() {
    static std::mutex mutex;
    return mutex;
}

ConfigurationSources& currentSources() {
    static ConfigurationSources sources = defaultConfigurationSources();
    return sources;
}

std::optional<std::string> nonEmpty(std::optional<std::string> value) {
    if (value && value->empty())
        return std::nullopt;
    return value;
}

} // namespace

std::string environmentName(std::string_view key) {
    std::string name = "KV_";
    for (char c : key)
        name.push_back(std::isalnum(static_cast<unsigned char>(c))
                           ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                           : '_');
    return name;
}

ConfigurationSources defaultConfigurationSources() {
    ConfigurationSources sources;
    sources.setting = [](std::string_view key) -> std::optional<std::string> {
        if (auto value = platform::Settings::shared().string(key); value && !value->empty())
            return value;
        return fromEnvironment(key);
    };
    sources.secret = [](std::string_view account) -> std::optional<std::string> {
        if (auto value = fromEnvironment(account))
            return value;
        auto stored = platform::secretStore().lookup(std::string(account));
        if (stored && *stored)
            return **stored;
        return std::nullopt;
    };
    return sources;
}

ConfigurationSources setConfigurationSources(ConfigurationSources sources) {
    std::lock_guard lock(sourcesMutex());
    ConfigurationSources previous = std::move(currentSources());
    currentSources() = std::move(sources);
    return previous;
}

std::optional<std::string> configSetting(std::string_view key) {
    ConfigurationSources sources;
    {
        std::lock_guard lock(sourcesMutex());
        sources = currentSources();
    }
    return sources.setting ? nonEmpty(sources.setting(key)) : std::nullopt;
}

std::optional<std::string> configSecret(std::string_view account) {
    ConfigurationSources sources;
    {
        std::lock_guard lock(sourcesMutex());
        sources = currentSources();
    }
    auto secret = sources.secret ? nonEmpty(sources.secret(account)) : std::nullopt;
    if (secret)
        registerSecretForRedaction(*secret);
    return secret;
}

} // namespace kv::llm
