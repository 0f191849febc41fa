/*
 * Checks the admin setting readers against a settings file in a temporary directory and an
 * installed internal-user provider. The provider decides where an answer comes from: with none, or
 * one that says no, the reader answers from the fixed table of defaults; with one that says yes,
 * it answers from the store. The installation object is what keeps a provider in place, so each
 * test holds it for as long as its reads need it. The last two tests cover the provider by itself:
 * which of two installations wins, and removal while other threads are reading.
 */
#include "app/services/auth/AdminSettingReaders.h"

#include "app/services/AgentSettings.h"
#include "app/services/auth/InternalUserProvider.h"
#include "platform/settings/Settings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace kv::app {
namespace {

using platform::Settings;

// `nobody` means that no provider is installed, while `regularUser` means one that answers false.
// The two take different ways through isInternalUserSignedIn but must lead to the same table
// defaults.
enum class Who { nobody, regularUser, internalUser };
// Names the reader function a table row calls, since the readers return different types and could
// not share one function pointer. A new value needs a branch in read(), or it would answer null.
enum class Reader { boolean, integer, plannerModel, system1, htmlSelection, system2 };

// A reader's answer as JSON (raw values for the enumerations), null for no value.
nlohmann::json read(Reader reader, std::string_view key, const Settings& store) {
    // Serves the readers of enumerations: an empty optional becomes JSON null, a value becomes its
    // raw text, so rows can state the expected answer as a plain string.
    auto text = [](const auto& value) -> nlohmann::json {
        if (!value)
            return nullptr;
        return std::string(rawValue(*value));
    };
    switch (reader) {
    case Reader::boolean: {
        // The JSON keeps false apart from no value: an optional holding false is itself true in a
        // condition, so it takes the first arm and becomes JSON false, not null.
        auto v = userDefaultsBool(key, &store);
        return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
    }
    case Reader::integer: {
        auto v = userDefaultsInt(key, &store);
        return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
    }
    case Reader::plannerModel:
        return text(userDefaultsPlannerModel(key, &store));
    case Reader::system1:
        return text(userDefaultsSystem1Option(key, &store));
    case Reader::htmlSelection:
        return text(userDefaultsHTMLSelectionType(key, &store));
    case Reader::system2:
        return text(userDefaultsSystem2Option(key, &store));
    }
    // Reached only with a value outside the enumerators, as each named one returns from its own
    // case.
    return nullptr;
}

// The caller must keep the result in a variable: its destructor removes the provider, so a dropped
// result would leave nobody signed in by the time of the read.
InternalUserProviderInstallation signIn(Who who) {
    // An empty installation owns no slot, so destroying it later touches nothing.
    if (who == Who::nobody)
        return {};
    // The answer is computed now and captured by value, so the provider does not depend on the
    // parameter `who`, which ends with this call.
    return installInternalUserProvider([internal = who == Who::internalUser] { return internal; });
}

// Runs one row per combination of user, reader and stored value. For a regular user the stored
// value never matters: the table's default comes back, or null when the key is not in the table or
// its entry has another type. For an internal user the store decides, and the fallback depends on
// the type: a missing Boolean gives false and a missing integer 0, while a missing enumeration
// gives the table's value.
TEST(AdminSettingReaders, AnswerByWhoIsSignedInAndWhatIsStored) {
    struct Case {
        const char* name;
        Who who;
        Reader reader;
        const char* key;
        nlohmann::json stored; // null: nothing stored
        // Null here means that the reader gave no value at all, which differs from false or 0.
        nlohmann::json expected;
    };
    // The key adminMaxSteps shows the rules: with 7 stored and nobody signed in the answer is 200,
    // with 12 stored an internal user gets 12, and with nothing stored an internal user gets 0,
    // not 200. For the planner model, stored text that matches no model exactly gives null, even
    // if only case or a trailing blank differs, whereas a stored number counts as nothing stored
    // and gives the table's model.
    const Case cases[] = {
        {"nobody signed in ignores the stored steps", Who::nobody, Reader::integer, "adminMaxSteps", 7, 200},
        {"nobody signed in, Boolean entry", Who::nobody, Reader::boolean, "adminVisionOnlyAgent", true,
         false},
        {"regular user ignores a stored false", Who::regularUser, Reader::boolean, "adminVerifierEnabled",
         false, true},
        {"regular user, thinking budget", Who::regularUser, Reader::integer, "adminThinkingBudget", 9, -1},
        {"regular user, planner model", Who::regularUser, Reader::plannerModel, "adminPlannerModel", "gpt-4o",
         "claude-3-5-sonnet"},
        {"regular user, system-1 option", Who::regularUser, Reader::system1, "adminSystem1Option", "DeepSeek",
         "Gemini 2.0 (Flash)"},
        {"regular user, selection type", Who::regularUser, Reader::htmlSelection, "adminHTMLSelectionType",
         "ariaHidden", "all"},
        {"regular user, system-2 option", Who::regularUser, Reader::system2, "adminSystem2Option", "OpenAI",
         "Orvane"},
        {"regular user, key outside the table", Who::regularUser, Reader::boolean, "adminUnknown", true,
         nullptr},
        {"regular user, integer entry read as Boolean", Who::regularUser, Reader::boolean, "adminMaxSteps",
         nullptr, nullptr},
        {"regular user, Boolean entry read as integer", Who::regularUser, Reader::integer,
         "adminVisionEnabled", nullptr, nullptr},
        {"regular user, test environment has no reader of its type", Who::regularUser, Reader::plannerModel,
         "adminTestEnv", nullptr, nullptr},
        {"regular user, key outside the table, planner", Who::regularUser, Reader::plannerModel, "model",
         nullptr, nullptr},
        {"internal user reads the stored false", Who::internalUser, Reader::boolean, "adminVerifierEnabled",
         false, false},
        {"internal user, nothing stored gives false", Who::internalUser, Reader::boolean,
         "adminVerifierEnabled", nullptr, false},
        {"internal user, stored steps", Who::internalUser, Reader::integer, "adminMaxSteps", 12, 12},
        {"internal user, nothing stored gives 0", Who::internalUser, Reader::integer, "adminMaxSteps",
         nullptr, 0},
        {"internal user, key outside the table", Who::internalUser, Reader::integer, "anything", 3, 3},
        {"internal user, stored model", Who::internalUser, Reader::plannerModel, "adminPlannerModel",
         "gpt-4.1", "gpt-4.1"},
        {"internal user, nothing stored gives the table's model", Who::internalUser, Reader::plannerModel,
         "adminPlannerModel", nullptr, "claude-3-5-sonnet"},
        {"internal user, stored text that is no model", Who::internalUser, Reader::plannerModel,
         "adminPlannerModel", "GPT-4o", nullptr},
        {"internal user, model text with a trailing blank", Who::internalUser, Reader::plannerModel,
         "adminPlannerModel", "gpt-4o ", nullptr},
        {"internal user, stored number where a model is read", Who::internalUser, Reader::plannerModel,
         "adminPlannerModel", 4, "claude-3-5-sonnet"},
        {"internal user, system-1 default", Who::internalUser, Reader::system1, "adminSystem1Option", nullptr,
         "Gemini 2.0 (Flash)"},
        {"internal user, system-1 stored", Who::internalUser, Reader::system1, "adminSystem1Option",
         "Anthropic", "Anthropic"},
        {"internal user, system-1 wrong case", Who::internalUser, Reader::system1, "adminSystem1Option",
         "anthropic", nullptr},
        {"internal user, selection default", Who::internalUser, Reader::htmlSelection,
         "adminHTMLSelectionType", nullptr, "all"},
        {"internal user, selection stored", Who::internalUser, Reader::htmlSelection,
         "adminHTMLSelectionType", "interactiveElements", "interactiveElements"},
        {"internal user, system-2 default", Who::internalUser, Reader::system2, "adminSystem2Option", nullptr,
         "Orvane"},
        {"internal user, system-2 stored", Who::internalUser, Reader::system2, "adminSystem2Option",
         "S1 worker", "S1 worker"},
        {"internal user, system-2 unknown", Who::internalUser, Reader::system2, "adminSystem2Option",
         "Orvane2", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per row keeps a value stored by one row from being read by the next. It
        // is declared before the store, so the store is destroyed first, while its directory still
        // exists.
        test::TempDir dir;
        Settings store{dir / "settings.json", Settings::Options{std::chrono::hours(1)}};
        // Skips the call instead of storing a null, so the reader meets a key that is truly
        // absent.
        if (!c.stored.is_null())
            store.set(c.key, c.stored);
        // Lives to the end of the iteration, past the read below, and then removes the provider so
        // that the next row starts without one.
        auto installation = signIn(c.who);
        // JSON comparison treats null, false and 0 as different values, so a reader that gives no
        // value cannot pass for one that gives false or 0.
        EXPECT_EQ(read(c.reader, c.key, store), c.expected);
    }
}

TEST(AdminSettingReaders, TheTableHoldsSixteenDistinctKeysMatchingTheAgentSwitches) {
    const auto& table = adminSettingDefaults();
    // A set drops repeated keys, so the count below is of distinct ones: sixteen entries with one
    // key used twice would give 15 and fail.
    std::set<std::string_view> keys;
    for (const auto& entry : table)
        keys.insert(entry.key);
    EXPECT_EQ(keys.size(), 16u);
    // The switches' own fallbacks and the table agree, so signing in as an internal user who never
    // stored a value changes nothing for the enumerations.
    namespace sw = agent_switches;
    // Compares the two sources of a default, the table and the switch's own fallback, so changing
    // one without the other fails here.
    EXPECT_EQ(adminSettingDefault<std::int64_t>(sw::adminMaxSteps.key), sw::adminMaxSteps.fallback);
    EXPECT_EQ(adminSettingDefault<std::int64_t>(sw::adminActionWaitMicroseconds.key),
              sw::adminActionWaitMicroseconds.fallback);
    EXPECT_EQ(adminSettingDefault<bool>(sw::adminAllowReplan.key), sw::adminAllowReplan.fallback);
    EXPECT_EQ(adminSettingDefault<PlannerModel>(sw::adminPlannerModel.key), sw::adminPlannerModel.fallback);
    // The test environment is checked against a literal value under a literal key, not against a
    // switch as above.
    EXPECT_EQ(adminSettingDefault<TestEnvironment>("adminTestEnv"), TestEnvironment::production);
}

// The stored 3 stays the same throughout and only the provider's state changes, so the answers
// 200, 3 and 200 can come only from asking the provider at each read. A cached answer would fail
// at the second or third read.
TEST(AdminSettingReaders, EachReadAsksTheProviderAfresh) {
    test::TempDir dir;
    Settings store{dir / "settings.json", Settings::Options{std::chrono::hours(1)}};
    store.set("adminMaxSteps", 3);
    std::atomic<bool> internal{false};
    // Captures the flag by reference. The flag is declared earlier and therefore outlives the
    // installation, which is what keeps the reference valid.
    auto installation = installInternalUserProvider([&] { return internal.load(); });
    EXPECT_EQ(userDefaultsInt("adminMaxSteps", &store), 200);
    internal = true;
    EXPECT_EQ(userDefaultsInt("adminMaxSteps", &store), 3);
    // The flag is still true here, so the 200 that follows comes from the missing provider and not
    // from its answer.
    installation.reset();
    EXPECT_EQ(userDefaultsInt("adminMaxSteps", &store), 200);
}

// Installations are matched by the slot they own, not by the order in which they end.
TEST(InternalUserProvider, AnOlderInstallationEndingLeavesTheNewerInPlace) {
    auto first = installInternalUserProvider([] { return false; });
    auto second = installInternalUserProvider([] { return true; });
    // The installed slot is already the second one, so this reset gives up only the first
    // installation's own slot.
    first.reset();
    EXPECT_TRUE(isInternalUserSignedIn());
    // The move hands the slot over and leaves `second` empty. Neither the move nor the later end
    // of `second` may remove the provider.
    auto moved = std::move(second);
    EXPECT_TRUE(isInternalUserSignedIn());
    moved.reset();
    EXPECT_FALSE(isInternalUserSignedIn());
}

// Four threads read without pause while this one installs and removes a provider 200 times. Each
// provider reads memory that is freed right after its removal, so a call still running after reset
// returned would touch freed memory.
TEST(InternalUserProvider, RemovingTheProviderWhileOtherThreadsReadIsSafe) {
    test::TempDir dir;
    Settings store{dir / "settings.json", Settings::Options{std::chrono::hours(1)}};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load()) {
                auto steps = userDefaultsInt("adminMaxSteps", &store);
                // Only two answers are possible: 200 from the table while no provider is
                // installed, and 0 for an internal user with nothing stored. An empty optional
                // equals neither and fails too.
                EXPECT_TRUE(steps == 200 || steps == 0);
            }
        });
    for (int round = 0; round < 200; ++round) {
        auto flag = std::make_unique<bool>(true);
        // Captures the raw pointer, so the provider does not keep the flag alive and depends on
        // being removed before the flag is freed.
        auto installation = installInternalUserProvider([raw = flag.get()] { return *raw; });
        installation.reset();
        flag.reset(); // the provider's state is gone once reset returns
    }
    // Has to come before the joins, since the readers leave their loop only on seeing it.
    stop = true;
    for (auto& t : readers)
        t.join();
}

} // namespace
} // namespace kv::app
