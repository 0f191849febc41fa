/*
 * Replaces typographic quotes in text by ASCII ones, logs or removes the settings keys named by a
 * JSON document, and flips observable feature flags. Both key functions do nothing when the
 * document is not a JSON object, and both pass over system keys by the same prefix test.
 */
#include "app/control/controllers/DeveloperToolUtilities.h"

#include "app/services/Logger.h"
#include "platform/settings/Settings.h"

namespace kv::app {
namespace {

struct QuotePair {
    std::string_view from; // UTF-8 of one character
    char to;
};

constexpr QuotePair quotePairs[] = {
    {"\u2018", '\''}, {"\u2019", '\''}, {"\u201A", '\''}, {"\u201B", '\''}, {"\u201C", '"'},
    {"\u201D", '"'},  {"\u201E", '"'},  {"\u201F", '"'},  {"\u2032", '\''}, {"\u2033", '"'},
};

} // namespace

std::string normalizeQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        // Comparing bytes is enough because UTF-8 characters cannot begin inside one another. A
        // match consumes the three bytes of the quote and writes one; a byte that starts no listed
        // quote is copied alone, so other multi-byte characters come through whole.
        for (const auto& pair : quotePairs) {
            if (text.substr(i).starts_with(pair.from)) {
                out.push_back(pair.to);
                i += pair.from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out.push_back(text[i++]);
    }
    return out;
}

bool isSystemDefaultsKey(std::string_view key) {
    return key.starts_with("com.apple");
}

void logAppDefaultsKeys(const nlohmann::json& defaults) {
    if (!defaults.is_object())
        return;
    for (const auto& [key, value] : defaults.items())
        if (!isSystemDefaultsKey(key))
            Logger::debug("key: " + key);
}

void removeAppDefaults(const nlohmann::json& defaults, platform::Settings& settings) {
    if (!defaults.is_object())
        return;
    for (const auto& [key, value] : defaults.items())
        if (!isSystemDefaultsKey(key))
            settings.remove(key);
}

platform::Published<bool>& FeatureSupportState::flag(LLMFeatureSupport feature) {
    return feature == LLMFeatureSupport::vision ? includeImage : stream;
}

void FeatureSupportState::toggle(LLMFeatureSupport feature) {
    auto& value = flag(feature);
    value.set(!value.get());
}

} // namespace kv::app
