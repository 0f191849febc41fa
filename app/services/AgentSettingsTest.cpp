/*
 * Checks the agent switches against a real settings store in a temporary folder, comparing both
 * what the accessors return and what ends up in the JSON file. Most checks are tables whose rows
 * carry small functions for reading or writing one switch, with values held as JSON so that
 * Booleans, integers and texts fit in one table. The remaining tests cover the values kept in
 * memory and the notification, console line and signal that changes give rise to.
 */
#include "app/services/AgentSettings.h"

#include "platform/core/MainActor.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv::app {
namespace {

using platform::Settings;
namespace sw = agent_switches;

// A store of its own in a fresh folder; saves only when flushed, so a test sees every write.
struct Fixture {
    // Declared in order of dependence: the store keeps its file in dir, and settings holds
    // references to store and notifications, so it must be destroyed before them.
    test::TempDir dir;
    // The one-hour save delay is far longer than any test, which leaves flush as the way data gets
    // to disk.
    Settings store{dir / "settings.json", Settings::Options{std::chrono::hours(1)}};
    NotificationCenter notifications;
    AgentSettings settings{store, notifications};

    // Flushes first so that pending writes are included. If no file exists, because nothing was
    // ever written, the result is an empty object, which lets callers compare both situations in
    // the same way.
    nlohmann::json file() {
        store.flush();
        std::ifstream in(store.path());
        return in ? nlohmann::json::parse(in) : nlohmann::json::object();
    }
};

TEST(AgentSettings, AFreshInstallationReadsEveryDefaultAndWritesNothing) {
    Fixture f;
    auto& s = f.settings;
    struct Case {
        const char* name;
        nlohmann::json read;
        nlohmann::json expected;
    };
    // Enumerations are compared by raw value, so these rows pin the default and its stored
    // spelling together.
    const Case cases[] = {
        {"isSystem1Enabled", s.isSystem1Enabled(), true},
        {"isSystem2Enabled", s.isSystem2Enabled(), true},
        {"allowSubtasks", s.allowSubtasks(), false},
        {"use2LevelPlanner", s.use2LevelPlanner(), false},
        {"maxParallelism", s.maxParallelism(), 5},
        {"recordAgentPerform", s.recordAgentPerform(), false},
        {"adminActionWaitMicroseconds", s.adminActionWaitMicroseconds(), 500000},
        {"adminAllowForegroundControl", s.adminAllowForegroundControl(), false},
        {"adminForceSubtabToFront", s.adminForceSubtabToFront(), false},
        {"adminHTMLSelectionType", rawValue(s.adminHTMLSelectionType()), "all"},
        {"adminKnowledgeRetrievalEnabled", s.adminKnowledgeRetrievalEnabled(), true},
        {"adminMaxSteps", s.adminMaxSteps(), 200},
        {"adminPlannerModel", rawValue(s.adminPlannerModel()), "claude-3-5-sonnet"},
        {"adminSeparatePlanningFromGrounding", s.adminSeparatePlanningFromGrounding(), false},
        {"adminSystem1Option", rawValue(s.adminSystem1Option()), "Gemini 2.0 (Flash)"},
        {"adminSystem2Option", rawValue(s.adminSystem2Option()), "Orvane"},
        {"adminThinkingBudget", s.adminThinkingBudget(), -1},
        {"adminVerifierEnabled", s.adminVerifierEnabled(), true},
        {"adminVisionEnabled", s.adminVisionEnabled(), true},
        {"adminVisionOnlyAgent", s.adminVisionOnlyAgent(), false},
        {"adminAllowReplan", s.adminAllowReplan(), true},
    };
    // Guards the table itself: a switch added or removed without its row being adjusted along with
    // this number would otherwise go unnoticed.
    EXPECT_EQ(std::size(cases), 21u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read, c.expected);
    }
    EXPECT_EQ(s.latestVersion.get(), "");
    EXPECT_FALSE(s.isTestMode.get());
    EXPECT_EQ(s.adminTestEnv(), TestEnvironment::production);
    // Every getter has run by now and file() has just forced a flush, so the empty object and the
    // zero save count below show that reading stored no defaults.
    EXPECT_EQ(f.file(), nlohmann::json::object());
    EXPECT_EQ(f.store.saveCount(), 0u);
}

// Each setter stores under the property's name, enumerations as their raw value, and reads back.
TEST(AgentSettings, WritesStoreUnderThePropertyNameWithRawValues) {
    struct Case {
        const char* key;
        std::function<void(AgentSettings&)> write;
        nlohmann::json stored;
        std::function<nlohmann::json(const AgentSettings&)> read;
    };
    // The chosen values differ from the defaults, so a setter that did nothing would fail the
    // read-back. For instance, maxParallelism is set to 2 where the default is 5, and
    // adminThinkingBudget to 0 where it is -1.
    const Case cases[] = {
        {"adminSystem2Option", [](auto& s) { s.setAdminSystem2Option(System2AgentOption::backgroundOrvane); },
         "Orvane (background)", [](auto& s) { return rawValue(s.adminSystem2Option()); }},
        {"adminPlannerModel", [](auto& s) { s.setAdminPlannerModel(PlannerModel::gpt4o); }, "gpt-4o",
         [](auto& s) { return rawValue(s.adminPlannerModel()); }},
        {"adminSystem1Option", [](auto& s) { s.setAdminSystem1Option(System1AgentOption::none); }, "None",
         [](auto& s) { return rawValue(s.adminSystem1Option()); }},
        {"adminHTMLSelectionType",
         [](auto& s) { s.setAdminHTMLSelectionType(HTMLSelectionType::interactiveElements); },
         "interactiveElements", [](auto& s) { return rawValue(s.adminHTMLSelectionType()); }},
        {"maxParallelism", [](auto& s) { s.setMaxParallelism(2); }, 2,
         [](auto& s) { return s.maxParallelism(); }},
        {"adminThinkingBudget", [](auto& s) { s.setAdminThinkingBudget(0); }, 0,
         [](auto& s) { return s.adminThinkingBudget(); }},
        {"isSystem1Enabled", [](auto& s) { s.setIsSystem1Enabled(false); }, false,
         [](auto& s) { return s.isSystem1Enabled(); }},
        {"adminAllowReplan", [](auto& s) { s.setAdminAllowReplan(false); }, false,
         [](auto& s) { return s.adminAllowReplan(); }},
        {"use2LevelPlanner", [](auto& s) { s.setUse2LevelPlanner(true); }, true,
         [](auto& s) { return s.use2LevelPlanner(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A fresh store per row, needed because the file is compared as a whole.
        Fixture f;
        c.write(f.settings);
        // Equality with a one-key object proves both that the key and value are right and that the
        // setter touched no other key.
        EXPECT_EQ(f.file(), (nlohmann::json{{c.key, c.stored}}));
        EXPECT_EQ(c.read(f.settings), c.stored);
    }
}

// What another version (or a hand edit) left in the file: a text that is no raw value, or a value of
// the wrong JSON type, reads as the default and stays in the file until the switch is written.
TEST(AgentSettings, UnreadableStoredValuesReadAsTheDefault) {
    struct Case {
        const char* key;
        nlohmann::json stored;
        std::function<nlohmann::json(const AgentSettings&)> read;
        nlohmann::json expected;
    };
    auto planner = [](const AgentSettings& s) -> nlohmann::json { return rawValue(s.adminPlannerModel()); };
    // Raw values must match exactly: "gpt-4o " with a trailing space and "orvane" in lower case
    // both fall back, while the "gpt-4o" row shows that a proper value is still accepted. Numbers
    // aren't converted either, so 2.5 is not cut to 2 and true is not taken as 1. The value
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, and reads as the
    // default 200.
    const Case cases[] = {
        {"adminPlannerModel", "GPT-4o", planner, "claude-3-5-sonnet"},
        {"adminPlannerModel", "gpt-4o ", planner, "claude-3-5-sonnet"},
        {"adminPlannerModel", 4, planner, "claude-3-5-sonnet"},
        {"adminPlannerModel", "gpt-4o", planner, "gpt-4o"},
        {"adminSystem2Option", "orvane", [](auto& s) { return rawValue(s.adminSystem2Option()); }, "Orvane"},
        {"isSystem2Enabled", "false", [](auto& s) { return s.isSystem2Enabled(); }, true},
        {"isSystem2Enabled", 0, [](auto& s) { return s.isSystem2Enabled(); }, true},
        {"maxParallelism", "3", [](auto& s) { return s.maxParallelism(); }, 5},
        {"maxParallelism", 2.5, [](auto& s) { return s.maxParallelism(); }, 5},
        {"maxParallelism", true, [](auto& s) { return s.maxParallelism(); }, 5},
        {"adminMaxSteps", nlohmann::json::array({200}), [](auto& s) { return s.adminMaxSteps(); }, 200},
        {"adminMaxSteps", 18446744073709551615ull, [](auto& s) { return s.adminMaxSteps(); }, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.dump());
        Fixture f;
        // Written straight to the store, since the typed setters could not produce these values.
        f.store.set(c.key, c.stored);
        EXPECT_EQ(c.read(f.settings), c.expected);
        // The read must not repair the file: the odd value is still there unchanged after falling
        // back.
        EXPECT_EQ(f.file(), (nlohmann::json{{c.key, c.stored}}));
    }
}

TEST(AgentSettings, SettingTheTestEnvironmentAlwaysPosts) {
    // The test's thread takes the main-thread role before anything is posted.
    platform::MainActor::adoptCurrentThread();
    Fixture f;
    std::vector<TestEnvironment> heard;
    auto observation = f.notifications.addObserver("adminTestEnvChanged", [&](const Notification& n) {
        // Evaluated inside the callback, while the setter is still running, so it checks the order
        // of storing and posting and not just the final state.
        EXPECT_EQ(f.settings.adminTestEnv(), std::any_cast<TestEnvironment>(n.object)); // stored first
        heard.push_back(std::any_cast<TestEnvironment>(n.object));
    });
    f.settings.setAdminTestEnv(TestEnvironment::production); // the current value
    f.settings.setAdminTestEnv(TestEnvironment::staging);
    f.settings.setAdminTestEnv(TestEnvironment::staging);
    // Three calls give three entries, although the first and the last set the value that was
    // already current.
    EXPECT_EQ(heard, (std::vector<TestEnvironment>{TestEnvironment::production, TestEnvironment::staging,
                                                   TestEnvironment::staging}));
    EXPECT_EQ(f.file(), nlohmann::json::object()); // in memory only
}

TEST(AgentSettings, TurningRecordingOnReportsTheCapturePermission) {
    struct Case {
        bool value;
        std::string printed;
    };
    // Turning the switch off must print nothing at all, hence the empty text in the first row.
    const Case cases[] = {
        {false, ""},
        {true, "[REC] requestScreenRecordingPermission: true\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Fixture f;
        ::testing::internal::CaptureStdout();
        // Capture begins after the fixture is built and ends right after this call, so the text
        // compared comes from the setter alone.
        f.settings.setRecordAgentPerform(c.value);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(f.settings.recordAgentPerform(), c.value); // the switch keeps its new value
    }
}

TEST(AgentSettings, InMemoryValuesAnnounceBeforeTheyChange) {
    Fixture f;
    std::vector<std::string> seen;
    // Inside the handler get() still returns the old value while the argument carries the next
    // one. From "" to "1.2.3" that gives " -> 1.2.3"; a signal sent after the change would give
    // "1.2.3 -> 1.2.3".
    f.settings.latestVersion.willChange().connect(
        [&](const std::string& next) { seen.push_back(f.settings.latestVersion.get() + " -> " + next); });
    f.settings.latestVersion.set("1.2.3");
    EXPECT_EQ(seen, std::vector<std::string>{" -> 1.2.3"});
}

} // namespace
} // namespace kv::app
