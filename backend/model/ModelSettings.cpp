/*
 * Collects the model settings from the configuration into one value that can be compared. Each
 * text is trimmed first, and the context size is then parsed from its trimmed text. Bad input
 * raises no error here: a blank value counts as unset and a bad size gives the default.
 */
#include "backend/model/ModelSettings.h"

#include <charconv>

namespace kv::backend {
namespace {

// A value of nothing but white space becomes nullopt, so a field the user has emptied does not
// make configured() true.
std::optional<std::string> trimmedSetting(std::optional<std::string> value) {
    if (!value)
        return std::nullopt;
    const auto first = value->find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    const auto last = value->find_last_not_of(" \t\r\n");
    return value->substr(first, last - first + 1);
}

// Within what llama.cpp and a machine's memory can sensibly hold.
int32_t contextTokensFrom(const std::optional<std::string>& text) {
    if (!text)
        return defaultContextTokens;
    int32_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number from 256 to 262144, both included: "4096" is taken, while
    // "8k" (stops at the k) and "100" (too small) give 8192.
    if (error != std::errc() || end != text->data() + text->size() || value < 256 || value > 262144)
        return defaultContextTokens;
    return value;
}

} // namespace

ModelSettings ModelSettings::read(const llm::Configuration& configuration) {
    ModelSettings settings;
    settings.endpoint = trimmedSetting(configuration.setting(modelEndpointKey));
    settings.name = trimmedSetting(configuration.setting(modelNameKey));
    settings.embeddingName = trimmedSetting(configuration.setting(modelEmbeddingNameKey));
    settings.file = trimmedSetting(configuration.setting(modelFileKey));
    settings.apiKey = trimmedSetting(configuration.secret(modelApiKeyAccount));
    settings.contextTokens = contextTokensFrom(trimmedSetting(configuration.setting(modelContextTokensKey)));
    return settings;
}

} // namespace kv::backend
