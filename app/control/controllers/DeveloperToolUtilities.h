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

// The language-model test panel's options.
struct FeatureSupportState {
    platform::Published<bool> includeImage{false};
    platform::Published<bool> stream{false};
};

} // namespace kv::app
