#pragma once
// What the developer settings window reads and changes, without its widgets: the view's own
// switches in the settings store (read on every access, written on every change), the agent's
// admin switches, the back-end environment of this process, the three integer fields and the
// user's provider keys.
//
// The integer fields keep the text as typed; a text that parses as one signed 64-bit integer is
// stored as it is (nothing clamped), any other text leaves the setting as it was and is reported
// to the log. Their first texts are taken once, at construction.
//
// Provider keys go to the secret store and modelKeyMap (GlobalVariables::setModelKey), never to the
// settings file or the log.
//
// Main thread only.

#include "app/devtools/TestPlannerCacheOptions.h"
#include "app/services/TestEnvironment.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::platform {
class Settings;
}

namespace kv::app {

class AgentSettings;
class GlobalVariables;

struct DevelopSettingsServices {
    platform::Settings& userDefaults;
    AgentSettings& agentSettings;
    GlobalVariables& globalVariables;
};

// The view's own Boolean switches; each is stored under its name and reads false until stored.
namespace develop_switches {
inline constexpr std::string_view showBookmarkCode = "showBookmarkCode";
inline constexpr std::string_view showCodePlan = "showCodePlan";
inline constexpr std::string_view skipFirebaseWriteForLLM = "skipFirebaseWriteForLLM";
inline constexpr std::string_view useVerifiedForRAG = "useVerifiedForRAG";
inline constexpr std::string_view showDebug = "showDebug";
inline constexpr std::string_view showWarning = "showWarning";
inline constexpr std::string_view enableKnowledgeFeedback = "enableKnowledgeFeedback";
inline constexpr std::string_view alwaysUseOsController = "alwaysUseOsController";
} // namespace develop_switches

inline constexpr std::string_view testPlannerCacheKey = "testPlannerCache";
inline constexpr std::string_view userSystemPromptKey = "userSystemPrompt";

enum class IntegerField { maxSteps, thinkingBudget, actionWaitMicroseconds };

class DevelopSettings {
public:
    explicit DevelopSettings(DevelopSettingsServices services);

    AgentSettings& agentSettings() { return services_.agentSettings; }

    bool flag(std::string_view key) const;
    void setFlag(std::string_view key, bool on);
    // Turning it on also turns "adminAllowForegroundControl" on; turning it off changes nothing else.
    void setAlwaysUseOsController(bool on);

    // A stored text that names no option reads as disabled.
    TestPlannerCacheOptions testPlannerCache() const;
    void setTestPlannerCache(TestPlannerCacheOptions option);

    std::string userSystemPrompt() const;
    void setUserSystemPrompt(const std::string& prompt);

    const std::string& text(IntegerField field) const;
    void setText(IntegerField field, std::string text);

    // The key of a provider of GlobalVariables::providerKeys ("anthropic", "google", "openai",
    // "kevolta"); the empty text is kept as an empty entry.
    std::string providerKey(std::string_view provider) const;
    void setProviderKey(std::string_view provider, const std::string& key);

    TestEnvironment testEnvironment() const;
    // Calls the environment setter (which announces the change) unless the environment is already
    // the chosen one.
    void chooseTestEnvironment(TestEnvironment environment);

private:
    void store(IntegerField field, std::int64_t value);

    DevelopSettingsServices services_;
    std::array<std::string, 3> texts_;
};

} // namespace kv::app
