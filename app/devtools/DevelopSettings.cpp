#include "app/devtools/DevelopSettings.h"

#include "app/services/AgentSettings.h"
#include "app/services/GlobalVariables.h"
#include "app/services/IntegerText.h"
#include "app/services/Logger.h"
#include "app/services/auth/AdminSettingReaders.h"
#include "platform/settings/Settings.h"

namespace kv::app {
namespace {

std::string_view fieldName(IntegerField field) {
    switch (field) {
    case IntegerField::maxSteps:
        return "S1 max steps";
    case IntegerField::thinkingBudget:
        return "Thinking budget";
    case IntegerField::actionWaitMicroseconds:
        return "Wait time after action (us)";
    }
    return "";
}

} // namespace

DevelopSettings::DevelopSettings(DevelopSettingsServices services) : services_(services) {
    // In this order: the action wait (through the internal-user-gated reader), then the two others.
    const auto wait =
        userDefaultsInt(agent_switches::adminActionWaitMicroseconds.key, &services_.userDefaults);
    texts_[std::size_t(IntegerField::actionWaitMicroseconds)] = wait ? std::to_string(*wait) : "500000";
    texts_[std::size_t(IntegerField::maxSteps)] = std::to_string(services_.agentSettings.adminMaxSteps());
    texts_[std::size_t(IntegerField::thinkingBudget)] =
        std::to_string(services_.agentSettings.adminThinkingBudget());
}

bool DevelopSettings::flag(std::string_view key) const {
    return services_.userDefaults.boolean(key).value_or(false);
}

void DevelopSettings::setFlag(std::string_view key, bool on) {
    services_.userDefaults.set(key, on);
}

void DevelopSettings::setAlwaysUseOsController(bool on) {
    setFlag(develop_switches::alwaysUseOsController, on);
    if (!on)
        return;
    Logger::debug("Always use osController turned on: allowing foreground control");
    services_.agentSettings.setAdminAllowForegroundControl(true);
}

TestPlannerCacheOptions DevelopSettings::testPlannerCache() const {
    const auto text = services_.userDefaults.string(testPlannerCacheKey);
    return text ? fromRawValue<TestPlannerCacheOptions>(*text).value_or(TestPlannerCacheOptions::disabled)
                : TestPlannerCacheOptions::disabled;
}

void DevelopSettings::setTestPlannerCache(TestPlannerCacheOptions option) {
    services_.userDefaults.set(testPlannerCacheKey, std::string(rawValue(option)));
}

std::string DevelopSettings::userSystemPrompt() const {
    return services_.userDefaults.string(userSystemPromptKey).value_or("");
}

void DevelopSettings::setUserSystemPrompt(const std::string& prompt) {
    services_.userDefaults.set(userSystemPromptKey, prompt);
}

const std::string& DevelopSettings::text(IntegerField field) const {
    return texts_[std::size_t(field)];
}

void DevelopSettings::setText(IntegerField field, std::string text) {
    texts_[std::size_t(field)] = std::move(text);
    const std::string& typed = texts_[std::size_t(field)];
    Logger::debug(fieldName(field), "changed to", typed);
    if (const auto value = parseDecimalInteger(typed))
        store(field, *value);
    else
        Logger::error(fieldName(field), "is not an integer:", typed);
}

void DevelopSettings::store(IntegerField field, std::int64_t value) {
    auto& settings = services_.agentSettings;
    switch (field) {
    case IntegerField::maxSteps:
        settings.setAdminMaxSteps(value);
        return;
    case IntegerField::thinkingBudget:
        settings.setAdminThinkingBudget(value);
        return;
    case IntegerField::actionWaitMicroseconds:
        settings.setAdminActionWaitMicroseconds(value);
        return;
    }
}

std::string DevelopSettings::providerKey(std::string_view provider) const {
    const auto& keys = services_.globalVariables.modelKeyMap;
    const auto found = keys.find(provider);
    return found == keys.end() ? std::string() : found->second;
}

void DevelopSettings::setProviderKey(std::string_view provider, const std::string& key) {
    if (auto stored = services_.globalVariables.setModelKey(provider, key); !stored)
        Logger::error("The", provider,
                      "key could not be kept in the secret store:", platform::toString(stored.error()));
}

TestEnvironment DevelopSettings::testEnvironment() const {
    return services_.agentSettings.adminTestEnv();
}

void DevelopSettings::chooseTestEnvironment(TestEnvironment environment) {
    if (environment != services_.agentSettings.adminTestEnv())
        services_.agentSettings.setAdminTestEnv(environment);
}

} // namespace kv::app
