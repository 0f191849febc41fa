/*
 * Reads admin settings from one of two sources, chosen on each call by whether an internal user is
 * signed in: the settings store, or the built-in table. The bool and integer readers make that
 * choice themselves; the four enum readers share caseReader, which goes through storedCase for
 * stored text. The sources are not merged, so an internal user with an empty store does not fall
 * back to the table.
 */
#include "app/services/auth/AdminSettingReaders.h"

#include "app/services/auth/InternalUserProvider.h"
#include "platform/settings/Settings.h"

namespace kv::app {
namespace {

const platform::Settings& store(const platform::Settings* userDefaults) {
    return userDefaults ? *userDefaults : platform::Settings::shared();
}

// An internal user's stored text, or the fallback when none is stored, read as a case of E.
template <class E>
std::optional<E> storedCase(std::string_view key, const platform::Settings* userDefaults, E fallback) {
    // Kept in a named variable because the string_view below points into it while the text is
    // parsed.
    const auto text = store(userDefaults).string(key);
    // The fallback stands in only for absent text. Stored text that names no case yields no value
    // rather than the fallback.
    return fromRawValue<E>(text ? std::string_view(*text) : rawValue(fallback));
}

template <class E>
std::optional<E> caseReader(std::string_view key, const platform::Settings* userDefaults, E fallback) {
    if (isInternalUserSignedIn())
        return storedCase<E>(key, userDefaults, fallback);
    return adminSettingDefault<E>(key);
}

} // namespace

const std::array<AdminSettingDefault, 16>& adminSettingDefaults() {
    // Built once on first use and then only read, so references to it stay valid. The type held in
    // a row matters as much as its key: userDefaultsInt on "adminVisionEnabled" finds a bool and
    // gives no value. The row count is part of the type, here and in the header.
    static const std::array<AdminSettingDefault, 16> table{{
        {"adminActionWaitMicroseconds", std::int64_t{500000}},
        {"adminAllowForegroundControl", false},
        {"adminForceSubtabToFront", false},
        {"adminHTMLSelectionType", HTMLSelectionType::all},
        {"adminKnowledgeRetrievalEnabled", true},
        {"adminMaxSteps", std::int64_t{200}},
        {"adminPlannerModel", PlannerModel::claude35Sonnet},
        {"adminSeparatePlanningFromGrounding", false},
        {"adminSystem1Option", System1AgentOption::gemini2flash},
        {"adminSystem2Option", System2AgentOption::orvane},
        {"adminThinkingBudget", std::int64_t{-1}},
        {"adminVerifierEnabled", true},
        {"adminVisionEnabled", true},
        {"adminVisionOnlyAgent", false},
        {"adminAllowReplan", true},
        {"adminTestEnv", TestEnvironment::production},
    }};
    return table;
}

std::optional<bool> userDefaultsBool(std::string_view key, const platform::Settings* userDefaults) {
    // With nothing stored, "adminVisionEnabled" reads false for an internal user but true from the
    // table for anybody else.
    if (isInternalUserSignedIn())
        return store(userDefaults).boolean(key).value_or(false);
    return adminSettingDefault<bool>(key);
}

std::optional<std::int64_t> userDefaultsInt(std::string_view key, const platform::Settings* userDefaults) {
    if (isInternalUserSignedIn())
        return store(userDefaults).integer(key).value_or(0);
    return adminSettingDefault<std::int64_t>(key);
}

std::optional<PlannerModel> userDefaultsPlannerModel(std::string_view key,
                                                     const platform::Settings* userDefaults) {
    // The last argument also selects the enum to parse. It serves internal users only, while
    // others get the table's entry, so changing a built-in case means changing both places; the
    // same holds for the three readers below.
    return caseReader(key, userDefaults, PlannerModel::claude35Sonnet);
}

std::optional<System1AgentOption> userDefaultsSystem1Option(std::string_view key,
                                                            const platform::Settings* userDefaults) {
    return caseReader(key, userDefaults, System1AgentOption::gemini2flash);
}

std::optional<HTMLSelectionType> userDefaultsHTMLSelectionType(std::string_view key,
                                                               const platform::Settings* userDefaults) {
    return caseReader(key, userDefaults, HTMLSelectionType::all);
}

std::optional<System2AgentOption> userDefaultsSystem2Option(std::string_view key,
                                                            const platform::Settings* userDefaults) {
    return caseReader(key, userDefaults, System2AgentOption::orvane);
}

} // namespace kv::app
