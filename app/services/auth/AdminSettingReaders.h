#pragma once
// The agent's "admin" tuning settings, read the way only internal users may change them: for an
// internal user (InternalUserProvider.h) a reader gives what the user defaults hold under the key;
// for anybody else, and while nobody is signed in, it gives the built-in value of
// adminSettingDefaults. Each call decides afresh, so a sign-in or sign-out counts from the next read.
//
// Internal user, nothing stored under the key: false, 0, or the raw value of the built-in case
// ("claude-3-5-sonnet", "Gemini 2.0 (Flash)", "all", "Orvane"). A stored text that names no case
// (exact, case-sensitive match) gives no value. Anybody else: the table entry when the key is in the
// table with the reader's type, else no value.
//
// Safe from any thread. `userDefaults` absent: the process-wide store (platform::Settings::shared()).

#include "app/services/AgentOptions.h"
#include "app/services/HTMLSelectionType.h"
#include "app/services/PlannerModel.h"
#include "app/services/TestEnvironment.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace kv::platform {
class Settings;
}

namespace kv::app {

using AdminSettingValue = std::variant<bool, std::int64_t, PlannerModel, System1AgentOption,
                                       System2AgentOption, HTMLSelectionType, TestEnvironment>;

struct AdminSettingDefault {
    std::string_view key;
    AdminSettingValue value;
};

// The 16 built-in values.
const std::array<AdminSettingDefault, 16>& adminSettingDefaults();

// The built-in value of key when the table holds one of type T.
template <class T> std::optional<T> adminSettingDefault(std::string_view key) {
    for (const auto& entry : adminSettingDefaults())
        if (entry.key == key) {
            if (const T* value = std::get_if<T>(&entry.value))
                return *value;
            return std::nullopt;
        }
    return std::nullopt;
}

std::optional<bool> userDefaultsBool(std::string_view key, const platform::Settings* userDefaults = nullptr);
std::optional<std::int64_t> userDefaultsInt(std::string_view key,
                                            const platform::Settings* userDefaults = nullptr);
std::optional<PlannerModel> userDefaultsPlannerModel(std::string_view key,
                                                     const platform::Settings* userDefaults = nullptr);
std::optional<System1AgentOption> userDefaultsSystem1Option(std::string_view key,
                                                            const platform::Settings* userDefaults = nullptr);
std::optional<HTMLSelectionType>
userDefaultsHTMLSelectionType(std::string_view key, const platform::Settings* userDefaults = nullptr);
std::optional<System2AgentOption> userDefaultsSystem2Option(std::string_view key,
                                                            const platform::Settings* userDefaults = nullptr);

} // namespace kv::app
