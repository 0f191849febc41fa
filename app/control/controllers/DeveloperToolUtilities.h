#pragma once
// Small helpers of the developer tools: typographic quotes to ASCII, listing and clearing the
// application's own settings keys, and the state of the language-model test panel.

#include "platform/core/Published.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {
class Settings;
}

namespace kv::app {

// Curly single and double quotes, low and high-reversed quotes, prime and double prime become ' or ".
std::string normalizeQuotes(std::string_view text);

// Keys starting "com.apple" (compared case-sensitively, character by character) belong to the
// system and are left alone by the two actions below.
bool isSystemDefaultsKey(std::string_view key);

// Logs "key: " + key at debug level for every key of the settings document that is not a system key.
void logAppDefaultsKeys(const nlohmann::json& defaults);
// Removes every key of the document that is not a system key from the settings.
void removeAppDefaults(const nlohmann::json& defaults, platform::Settings& settings);

// The optional features of a language-model test request, in menu order.
enum class LLMFeatureSupport { vision, stream };

// The language-model test panel's options: whether the request carries a screenshot and whether
// its reply is streamed.
struct FeatureSupportState {
    platform::Published<bool> includeImage{false};
    platform::Published<bool> stream{false};
    // The feature's flag: includeImage for vision, stream for stream.
    platform::Published<bool>& flag(LLMFeatureSupport feature);
    // Flips the feature's flag; main thread.
    void toggle(LLMFeatureSupport feature);
};

} // namespace kv::app
