#include "app/services/GlobalVariables.h"
#include "app/services/testing/DrainMainContext.h"

#include "platform/core/MainActor.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

namespace kv::app {
namespace {

using platform::Settings;

// A secret store that refuses everything, as when no Secret Service runs.
class UnavailableSecretStore final : public platform::SecretStore {
public:
    std::expected<void, platform::SecretError> write(const std::string&, const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
    std::expected<std::optional<std::string>, platform::SecretError> read(const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
    std::expected<bool, platform::SecretError> clear(const std::string&) override {
        return std::unexpected(platform::SecretError::serviceUnavailable);
    }
};

// A trust check whose answers the test gives: each question waits in `asked` until answered.
struct ScriptedTrust {
    std::vector<std::function<void(bool)>> asked;
    AccessibilityTrustCheck check() {
        return [this](std::function<void(bool)> done) { asked.push_back(std::move(done)); };
    }
};

using testing::drainMainContext;

struct GlobalsFixture {
    GlobalsFixture() { platform::MainActor::adoptCurrentThread(); }
    ~GlobalsFixture() { drainMainContext(); }
    test::TempDir dir;
    Settings settings{dir / "settings.json", Settings::Options{std::chrono::hours(1)}};
    platform::MemorySecretStore secrets;
    ScriptedTrust trust;

    nlohmann::json file() {
        settings.flush();
        std::ifstream in(settings.path());
        return in ? nlohmann::json::parse(in) : nlohmann::json::object();
    }
};

using KeyMap = std::map<std::string, std::string, std::less<>>;

TEST(GlobalVariables, ProviderKeysMoveFromTheSettingsFileToTheSecretStore) {
    struct Case {
        const char* name;
        nlohmann::json fileBefore;
        std::map<std::string, std::string> secretsBefore;
        KeyMap expectedMap;
        nlohmann::json fileAfter;
    };
    const KeyMap empty{{"anthropic", ""}, {"google", ""}, {"openai", ""}, {"kevolta", ""}};
    auto with = [&](KeyMap changes) {
        KeyMap map = empty;
        for (auto& [k, v] : changes)
            map[k] = v;
        return map;
    };
    const Case cases[] = {
        {"nothing anywhere: four empty entries",
         nlohmann::json::object(),
         {},
         empty,
         nlohmann::json::object()},
        {"a key in the file moves out of it",
         {{"openAIKey", "sk-file"}, {"maxParallelism", 3}},
         {},
         with({{"openai", "sk-file"}}),
         {{"maxParallelism", 3}}},
        {"a key in the secret store only",
         nlohmann::json::object(),
         {{"kevoltaKey", "kv-secret"}},
         with({{"kevolta", "kv-secret"}}),
         nlohmann::json::object()},
        {"the file's key is the newer one",
         {{"geminiKey", "g-file"}},
         {{"geminiKey", "g-old"}},
         with({{"google", "g-file"}}),
         nlohmann::json::object()},
        {"all four",
         {{"anthropicKey", "a"}, {"geminiKey", "g"}, {"openAIKey", "o"}, {"kevoltaKey", "k"}},
         {},
         KeyMap{{"anthropic", "a"}, {"google", "g"}, {"openai", "o"}, {"kevolta", "k"}},
         nlohmann::json::object()},
        {"a key of the wrong type is not a key", {{"openAIKey", 5}}, {}, empty, {{"openAIKey", 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalsFixture f;
        for (const auto& [key, value] : c.fileBefore.items())
            f.settings.set(key, value);
        for (const auto& [account, secret] : c.secretsBefore)
            ASSERT_TRUE(f.secrets.store(account, secret));
        GlobalVariables globals(f.settings, f.secrets, f.trust.check());
        EXPECT_EQ(globals.modelKeyMap, c.expectedMap);
        EXPECT_EQ(f.file(), c.fileAfter);
        for (const auto& [provider, settingName] : GlobalVariables::providerKeys) {
            const std::string& expected = c.expectedMap.at(std::string(provider));
            auto secret = f.secrets.lookup(std::string(settingName));
            ASSERT_TRUE(secret);
            EXPECT_EQ(secret->value_or(""), expected) << provider;
        }
    }
}

// Without a secret store the key stays where it is rather than being lost, and is still used.
TEST(GlobalVariables, AKeyStaysInTheFileWhileTheSecretStoreRefusesIt) {
    GlobalsFixture f;
    UnavailableSecretStore unavailable;
    f.settings.set("anthropicKey", "sk-ant");
    GlobalVariables globals(f.settings, unavailable, f.trust.check());
    EXPECT_EQ(globals.modelKeyMap.at("anthropic"), "sk-ant");
    EXPECT_EQ(globals.modelKeyMap.size(), 4u);
    EXPECT_EQ(f.file(), (nlohmann::json{{"anthropicKey", "sk-ant"}}));
}

TEST(GlobalVariables, AnEditedKeyGoesToTheSecretStoreAndTheMapOnly) {
    GlobalsFixture f;
    GlobalVariables globals(f.settings, f.secrets, f.trust.check());
    ASSERT_TRUE(globals.setModelKey("openai", "sk-new"));
    EXPECT_EQ(globals.modelKeyMap.at("openai"), "sk-new");
    EXPECT_EQ(f.secrets.lookup("openAIKey").value(), std::optional<std::string>("sk-new"));
    ASSERT_TRUE(globals.setModelKey("openai", ""));
    EXPECT_EQ(globals.modelKeyMap.at("openai"), "");
    EXPECT_EQ(f.secrets.lookup("openAIKey").value(), std::nullopt);
    EXPECT_FALSE(globals.setModelKey("unknown", "x"));
    EXPECT_EQ(globals.modelKeyMap.size(), 4u);
    EXPECT_EQ(f.file(), nlohmann::json::object());
}

// The settings sheet shows the map: a key the secret store refused must not show as kept.
TEST(GlobalVariables, AKeyTheSecretStoreRefusesIsNotShownAsKept) {
    GlobalsFixture f;
    UnavailableSecretStore unavailable;
    f.settings.set("openAIKey", "sk-old");
    GlobalVariables globals(f.settings, unavailable, f.trust.check());
    EXPECT_FALSE(globals.setModelKey("openai", "sk-new"));
    EXPECT_EQ(globals.modelKeyMap.at("openai"), "sk-old");
    EXPECT_FALSE(globals.setModelKey("openai", ""));
    EXPECT_EQ(globals.modelKeyMap.at("openai"), "sk-old");
}

// What the back-end client sends: the secret store's key, else the one the file kept while the
// store refused it.
TEST(GlobalVariables, TheStoredKeyComesFromTheSecretStoreOrTheFileItStayedIn) {
    GlobalsFixture f;
    UnavailableSecretStore unavailable;
    ASSERT_TRUE(f.secrets.store("anthropicKey", "sk-ant-store"));
    f.settings.set("geminiKey", "g-file");
    struct Case {
        const char* name;
        std::string provider;
        platform::SecretStore& secrets;
        std::optional<std::string> expected;
    } cases[] = {
        {"in the secret store", "anthropic", f.secrets, "sk-ant-store"},
        {"left in the file", "google", unavailable, "g-file"},
        {"stored nowhere", "openai", f.secrets, std::nullopt},
        {"unknown provider", "other", f.secrets, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobalVariables::storedKey(c.provider, f.settings, c.secrets), c.expected) << c.name;
}

TEST(GlobalVariables, PollingRunsOneTimerOnlyWhileOnboardingIsUnfinished) {
    GlobalsFixture f;
    GlobalVariables globals(f.settings, f.secrets, f.trust.check());
    const unsigned first = globals.pollingTimer();
    ASSERT_NE(first, 0u);
    globals.startAccessibilityPolling();
    const unsigned second = globals.pollingTimer();
    ASSERT_NE(second, 0u);
    EXPECT_EQ(g_main_context_find_source_by_id(nullptr, first), nullptr) << "the first timer was removed";
    EXPECT_NE(g_main_context_find_source_by_id(nullptr, second), nullptr);

    globals.setOnboardingFinished(true);
    globals.startAccessibilityPolling();
    EXPECT_EQ(globals.pollingTimer(), 0u);
    EXPECT_EQ(g_main_context_find_source_by_id(nullptr, second), nullptr);
    EXPECT_EQ(f.file(), (nlohmann::json{{"onboardingFinished", true}}));

    globals.setOnboardingFinished(false); // a developer resets onboarding
    globals.startAccessibilityPolling();
    EXPECT_NE(globals.pollingTimer(), 0u);
}

TEST(GlobalVariables, FinishedOnboardingStartsNoTimerButStillChecksOnce) {
    GlobalsFixture f;
    f.settings.set("onboardingFinished", true);
    GlobalVariables globals(f.settings, f.secrets, f.trust.check());
    EXPECT_EQ(globals.pollingTimer(), 0u);
    EXPECT_TRUE(f.trust.asked.empty()); // the first check waits for the main loop
    drainMainContext();
    ASSERT_EQ(f.trust.asked.size(), 1u);
    f.trust.asked[0](true);
    EXPECT_TRUE(globals.hasAccessibilityAccess.get());
}

// Every answer is published, an unchanged one too.
TEST(GlobalVariables, EveryTrustAnswerIsPublished) {
    GlobalsFixture f;
    GlobalVariables globals(f.settings, f.secrets, f.trust.check());
    std::vector<bool> heard;
    globals.hasAccessibilityAccess.changed().connect([&](const bool& v) { heard.push_back(v); });
    for (bool answer : {false, false, true, true}) {
        globals.refreshAccessibilityAccess();
        f.trust.asked.back()(answer);
    }
    EXPECT_EQ(heard, (std::vector<bool>{false, false, true, true}));
}

// An answer, or a queued first check, that arrives after the object went does nothing; its timer
// goes with it.
TEST(GlobalVariables, NothingReachesTheObjectAfterItGoes) {
    GlobalsFixture f;
    unsigned timer = 0;
    {
        GlobalVariables globals(f.settings, f.secrets, f.trust.check());
        timer = globals.pollingTimer();
        globals.refreshAccessibilityAccess();
    } // the first check is still queued on the main loop
    EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
    drainMainContext();
    ASSERT_EQ(f.trust.asked.size(), 1u); // the queued first check did not ask
    f.trust.asked[0](true);              // and this answer has nowhere to go
}

} // namespace
} // namespace kv::app
