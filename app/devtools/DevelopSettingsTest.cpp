#include "app/devtools/DevelopSettings.h"

#include "app/devtools/DevelopSettingsPickers.h"
#include "app/services/AgentSettings.h"
#include "app/services/GlobalVariables.h"
#include "app/services/Logger.h"
#include "app/services/auth/InternalUserProvider.h"
#include "platform/core/MainActor.h"
#include "platform/settings/Settings.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace kv::app {
namespace {

using platform::Settings;

class RefusingSecretStore final : public platform::SecretStore {
public:
    std::expected<void, platform::SecretError> write(const std::string&, const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
    std::expected<std::optional<std::string>, platform::SecretError> read(const std::string&) override {
        return std::optional<std::string>();
    }
    std::expected<bool, platform::SecretError> clear(const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
};

// One person's settings file, secret store and application state.
struct Machine {
    explicit Machine(platform::SecretStore* secretStore = nullptr)
        : secrets(secretStore ? *secretStore : memory) {
        platform::MainActor::adoptCurrentThread();
    }
    ~Machine() {
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
    }
    test::TempDir dir;
    Settings userDefaults{dir / "settings.json", Settings::Options{std::chrono::hours(1)}};
    platform::MemorySecretStore memory;
    platform::SecretStore& secrets;
    NotificationCenter notifications;
    AgentSettings agentSettings{userDefaults, notifications};
    GlobalVariables globals{userDefaults, secrets, [](std::function<void(bool)>) {}};

    DevelopSettingsServices services() { return {userDefaults, agentSettings, globals}; }
    std::string file() {
        userDefaults.flush();
        std::ifstream in(userDefaults.path());
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST(DevelopSettings, IntegerFieldsStoreWhatParsesAndKeepTheSettingOtherwise) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        IntegerField field;
        const char* text;
        std::int64_t stored; // the setting afterwards; before, each field holds 77
        bool failed;
    };
    const Case cases[] = {
        {"a negative budget", IntegerField::thinkingBudget, "-1", -1, false},
        {"a plus sign", IntegerField::maxSteps, "+42", 42, false},
        {"zero", IntegerField::maxSteps, "0", 0, false},
        {"no range applies", IntegerField::actionWaitMicroseconds, "-5", -5, false},
        {"the largest integer", IntegerField::actionWaitMicroseconds, "9223372036854775807", max, false},
        {"a blank among the digits", IntegerField::maxSteps, "1 2", 77, true},
        {"a letter", IntegerField::thinkingBudget, "12a", 77, true},
        {"a lone sign", IntegerField::thinkingBudget, "-", 77, true},
        {"an empty field", IntegerField::actionWaitMicroseconds, "", 77, true},
        {"beyond 64 bits", IntegerField::maxSteps, "9223372036854775808", 77, true},
    };
    for (const auto& c : cases) {
        Machine machine;
        machine.agentSettings.setAdminMaxSteps(77);
        machine.agentSettings.setAdminThinkingBudget(77);
        machine.agentSettings.setAdminActionWaitMicroseconds(77);
        DevelopSettings settings(machine.services());
        ScopedLoggerCapture log;

        settings.setText(c.field, c.text);

        const std::int64_t stored = c.field == IntegerField::maxSteps ? machine.agentSettings.adminMaxSteps()
                                    : c.field == IntegerField::thinkingBudget
                                        ? machine.agentSettings.adminThinkingBudget()
                                        : machine.agentSettings.adminActionWaitMicroseconds();
        EXPECT_EQ(stored, c.stored) << c.name;
        EXPECT_EQ(settings.text(c.field), c.text) << c.name << ": the field shows what was typed";
        ASSERT_EQ(log.texts(LogLevel::debug).size(), 1u) << c.name;
        EXPECT_NE(log.texts(LogLevel::debug)[0].find(c.text), std::string::npos) << c.name;
        EXPECT_EQ(log.texts(LogLevel::error).size(), c.failed ? 1u : 0u) << c.name;
    }
}

TEST(DevelopSettings, StartTextsComeFromTheSettingsAndTheActionWaitFromTheGatedReader) {
    struct Case {
        const char* name;
        bool internal;
        std::optional<std::int64_t> storedWait;
        const char* waitText;
    };
    const Case cases[] = {
        {"internal user, never stored", true, std::nullopt, "0"},
        {"internal user, stored", true, 1234, "1234"},
        {"anybody else, stored", false, 1234, "500000"},
        {"anybody else, never stored", false, std::nullopt, "500000"},
    };
    for (const auto& c : cases) {
        Machine machine;
        InternalUserProviderInstallation signedIn;
        if (c.internal)
            signedIn = installInternalUserProvider([] { return true; });
        if (c.storedWait)
            machine.agentSettings.setAdminActionWaitMicroseconds(*c.storedWait);
        machine.agentSettings.setAdminMaxSteps(30);

        DevelopSettings settings(machine.services());

        EXPECT_EQ(settings.text(IntegerField::actionWaitMicroseconds), c.waitText) << c.name;
        EXPECT_EQ(settings.text(IntegerField::maxSteps), "30") << c.name;
        EXPECT_EQ(settings.text(IntegerField::thinkingBudget), "-1") << c.name << ": the budget's default";
    }
}

TEST(DevelopSettings, AlwaysUsingTheOsControllerTurnsForegroundControlOnAndTurningItOffLeavesIt) {
    Machine machine;
    DevelopSettings settings(machine.services());
    ScopedLoggerCapture log;

    settings.setAlwaysUseOsController(true);
    EXPECT_TRUE(settings.flag(develop_switches::alwaysUseOsController));
    EXPECT_TRUE(machine.agentSettings.adminAllowForegroundControl());
    EXPECT_EQ(log.texts(LogLevel::debug).size(), 1u);

    settings.setAlwaysUseOsController(false);
    EXPECT_FALSE(settings.flag(develop_switches::alwaysUseOsController));
    EXPECT_TRUE(machine.agentSettings.adminAllowForegroundControl());
    EXPECT_EQ(log.texts(LogLevel::debug).size(), 1u) << "turning it off logs nothing";
}

TEST(DevelopSettings, TestPlannerCacheIsStoredAsItsRawValueAndAnUnknownTextReadsAsDisabled) {
    struct Case {
        nlohmann::json stored;
        TestPlannerCacheOptions read;
    };
    const Case cases[] = {
        {nullptr, TestPlannerCacheOptions::disabled},        {"verified", TestPlannerCacheOptions::verified},
        {"production", TestPlannerCacheOptions::production}, {"none", TestPlannerCacheOptions::none},
        {"Verified", TestPlannerCacheOptions::disabled},     {"verified ", TestPlannerCacheOptions::disabled},
        {true, TestPlannerCacheOptions::disabled},
    };
    for (const auto& c : cases) {
        Machine machine;
        if (!c.stored.is_null())
            machine.userDefaults.set(testPlannerCacheKey, c.stored);
        EXPECT_EQ(DevelopSettings(machine.services()).testPlannerCache(), c.read) << c.stored.dump();
    }

    Machine machine;
    DevelopSettings settings(machine.services());
    settings.setTestPlannerCache(TestPlannerCacheOptions::none);
    EXPECT_EQ(machine.userDefaults.string(testPlannerCacheKey), "none");
    EXPECT_EQ(fromRawValue<TestPlannerCacheOptions>("disabled"), TestPlannerCacheOptions::disabled);
    EXPECT_EQ(fromRawValue<TestPlannerCacheOptions>("DISABLED"), std::nullopt);
}

TEST(DevelopSettings, PickersOfferTheirLabelsInOrderAndLeaveTheOtherCasesOut) {
    auto labels = [](const auto& options) {
        std::vector<std::string> out;
        for (const auto& [label, value] : options)
            out.emplace_back(label);
        return out;
    };
    using Labels = std::vector<std::string>;
    EXPECT_EQ(labels(system1PickerOptions()),
              (Labels{"Deepseek R1", "Gemini 2.0 Flash", "Sonnet 3.5", "Sonnet 3.7", "None(Auto Routing)"}));
    EXPECT_EQ(labels(system2PickerOptions()), (Labels{"Kevolta - Orvane", "Kevolta - S1 worker",
                                                      "Anthropic - Computer Use", "OpenAI - Computer Use"}));
    EXPECT_EQ(labels(testEnvironmentPickerOptions()),
              (Labels{"Local", "Staging", "Production", "Cloud Run"}));
    EXPECT_EQ(labels(testPlannerCachePickerOptions()),
              (Labels{"Disabled", "None", "Verified", "Production"}));
    EXPECT_EQ(labels(htmlSelectionPickerOptions()),
              (Labels{"all", "ariaHidden", "ariaHiddenInteractable", "interactiveElements"}));
    EXPECT_EQ(labels(plannerModelPickerOptions()).size(), 18u);

    // The value behind a label, where a slip would swap two models of one family.
    struct Pick {
        std::string_view label;
        PlannerModel value;
    };
    const Pick picks[] = {
        {"Claude 3.5 Sonnet", PlannerModel::claude35Sonnet},
        {"Claude 3.5 Sonnet v2@20241022 (Vertex)", PlannerModel::vertexClaude35SonnetV2},
        {"Claude 3.5 Sonnet @20240620 (Vertex)", PlannerModel::vertexClaude35Sonnet},
        {"DeepSeek 685B", PlannerModel::parasailDeepSeek},
        {"Gemini 2.5 Flash (Vertex)", PlannerModel::gemini2p5flash},
        {"Gemini 2.0 Flash (Vertex)", PlannerModel::vertexGemini2Flash},
        {"Gemini 2.0 Flash", PlannerModel::gemini2flash},
        {"None(Auto Routing)", PlannerModel::none},
    };
    for (const auto& pick : picks) {
        bool found = false;
        for (const auto& option : plannerModelPickerOptions())
            if (option.label == pick.label) {
                found = true;
                EXPECT_EQ(option.value, pick.value) << pick.label;
            }
        EXPECT_TRUE(found) << pick.label;
    }
    for (const auto left : {PlannerModel::claude35Sonnet1022, PlannerModel::claude37Sonnet0219,
                            PlannerModel::groqDeepseek, PlannerModel::jsplan})
        for (const auto& option : plannerModelPickerOptions())
            EXPECT_NE(option.value, left) << option.label;
    for (const auto& option : system2PickerOptions())
        EXPECT_TRUE(option.value != System2AgentOption::backgroundOrvane &&
                    option.value != System2AgentOption::none)
            << option.label;
    EXPECT_EQ(system2PickerOptions()[1].value, System2AgentOption::s1worker);
    EXPECT_EQ(system1PickerOptions()[2].value, System1AgentOption::anthropic);
    EXPECT_EQ(system1PickerOptions()[3].value, System1AgentOption::bedrockAnthropic);
}

TEST(DevelopSettings, ProviderKeysGoToTheSecretStoreAndTheKeyMapNeverToTheSettingsFileOrTheLog) {
    Machine machine;
    DevelopSettings settings(machine.services());
    ScopedLoggerCapture log;

    settings.setProviderKey("openai", "sk-open-1");
    settings.setProviderKey("google", "g-key");
    settings.setProviderKey("google", "");

    EXPECT_EQ(machine.globals.modelKeyMap.at("openai"), "sk-open-1");
    EXPECT_EQ(machine.memory.lookup("openAIKey").value(), "sk-open-1");
    EXPECT_EQ(settings.providerKey("openai"), "sk-open-1");
    ASSERT_TRUE(machine.globals.modelKeyMap.contains("google")) << "an emptied field leaves an entry";
    EXPECT_EQ(machine.globals.modelKeyMap.at("google"), "");
    EXPECT_EQ(machine.memory.lookup("geminiKey").value(), std::nullopt);
    EXPECT_EQ(machine.file().find("sk-open-1"), std::string::npos);
    EXPECT_EQ(machine.file().find("openAIKey"), std::string::npos);
    for (const auto& line : log.lines())
        EXPECT_EQ(line.text.find("sk-open-1"), std::string::npos) << line.text;
}

TEST(DevelopSettings, AKeyTheSecretStoreRefusesIsNotShownAsSavedAndTheLogNamesOnlyTheProvider) {
    RefusingSecretStore refusing;
    Machine machine(&refusing);
    DevelopSettings settings(machine.services());
    ScopedLoggerCapture log;

    settings.setProviderKey("anthropic", "sk-ant-2");

    EXPECT_EQ(machine.globals.modelKeyMap.at("anthropic"), "") << "the sheet shows what was kept";
    ASSERT_EQ(log.texts(LogLevel::error).size(), 1u);
    EXPECT_NE(log.texts(LogLevel::error)[0].find("anthropic"), std::string::npos);
    EXPECT_EQ(log.texts(LogLevel::error)[0].find("sk-ant-2"), std::string::npos);
    EXPECT_EQ(machine.file().find("sk-ant-2"), std::string::npos);
}

TEST(DevelopSettings, EachEnvironmentChangePostsOneNotificationAndNothingOutlivesTheProcess) {
    Machine machine;
    std::vector<TestEnvironment> posted;
    auto observation = machine.notifications.addObserver(
        std::string(AgentSettings::testEnvChangedNotification),
        [&](const Notification& n) { posted.push_back(std::any_cast<TestEnvironment>(n.object)); });
    DevelopSettings settings(machine.services());

    settings.chooseTestEnvironment(TestEnvironment::staging);
    settings.chooseTestEnvironment(TestEnvironment::staging);
    settings.chooseTestEnvironment(TestEnvironment::local);

    EXPECT_EQ(posted, (std::vector<TestEnvironment>{TestEnvironment::staging, TestEnvironment::local}));
    EXPECT_EQ(settings.testEnvironment(), TestEnvironment::local);
    EXPECT_EQ(machine.file().find("local"), std::string::npos) << "the environment is not stored";
    AgentSettings relaunched(machine.userDefaults, machine.notifications);
    EXPECT_EQ(relaunched.adminTestEnv(), TestEnvironment::production);
}

TEST(DevelopSettings, OwnSwitchesAndThePromptAreStoredUnderTheirNames) {
    Machine machine;
    DevelopSettings settings(machine.services());
    EXPECT_FALSE(settings.flag(develop_switches::showWarning));

    settings.setFlag(develop_switches::showWarning, true);
    settings.setUserSystemPrompt("Be brief.\nÉ漢");

    EXPECT_EQ(machine.userDefaults.boolean("showWarning"), true);
    EXPECT_EQ(machine.userDefaults.string("userSystemPrompt"), "Be brief.\nÉ漢");
    EXPECT_EQ(DevelopSettings(machine.services()).userSystemPrompt(), "Be brief.\nÉ漢");
}

} // namespace
} // namespace kv::app
