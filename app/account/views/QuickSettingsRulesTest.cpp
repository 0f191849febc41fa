// The quick settings' rules: the agent-mode coupling, the "Max parallelism" field and stepper, the
// ping text, the server switch and what the account badge shows.

#include "app/account/views/AgentModeCoupling.h"
#include "app/account/views/MaxParallelism.h"
#include "app/account/views/PingText.h"
#include "app/account/views/ServerPicker.h"
#include "app/account/views/UserIconView.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv::app {
namespace {

using platform::Settings;
namespace sw = agent_switches;

// Members are built in the order they are declared: the directory before the store that keeps its
// file there, and the store and notifications before the settings made from them. Destruction runs
// the other way round, so this order must be kept.
struct SettingsFixture {
    test::TempDir dir;
    Settings store{dir / "settings.json", Settings::Options{std::chrono::hours(1)}};
    NotificationCenter notifications;
    AgentSettings settings{store, notifications};
};

// The three stored switches as one value, so a test compares them in a single step and a failure
// shows all of them.
struct Modes {
    bool system1;
    bool system2;
    bool twoLevel;
    friend bool operator==(const Modes&, const Modes&) = default;
};
// GoogleTest finds this operator through the namespace of Modes, so it has to stay beside the
// type. Without it a failure would print the raw bytes.
std::ostream& operator<<(std::ostream& out, const Modes& m) {
    return out << "{S1 " << m.system1 << ", S2 " << m.system2 << ", 2-level " << m.twoLevel << "}";
}

// The two settled combinations are exact opposites: single has both system switches on and the
// two-level planner off, multi the reverse.
constexpr Modes single{true, true, false};
constexpr Modes multi{false, false, true};

// Each case stores a combination, flips one mode switch through the coupling and expects one of
// the two settled combinations, whatever was stored before. For example {true, false, false} with
// multi-agent turned on ends as {false, false, true}.
TEST(AgentModeCoupling, EveryFlipSettlesInOneMode) {
    enum class Flip { singleAgent, multiAgent };
    struct Case {
        const char* name;
        Modes stored;
        Flip flip;
        bool on;
        Modes expected;
    };
    // Turning one mode off selects the other, so no flip ends with neither mode on. The mixed
    // starting points can occur because the settings store each switch by itself.
    const Case cases[] = {
        {"S0 off from single", single, Flip::singleAgent, false, multi},
        {"S0 on from multi", multi, Flip::singleAgent, true, single},
        {"S1 on from single", single, Flip::multiAgent, true, multi},
        {"S1 off from multi", multi, Flip::multiAgent, false, single},
        {"both stored on, S0 off", {true, true, true}, Flip::singleAgent, false, multi},
        {"both stored on, S1 off", {true, true, true}, Flip::multiAgent, false, single},
        {"both stored off, S0 on", {false, true, false}, Flip::singleAgent, true, single},
        {"both stored off, S1 on", {false, true, false}, Flip::multiAgent, true, multi},
        {"system-2 off in single, S1 on", {true, false, false}, Flip::multiAgent, true, multi},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps the values stored by one case out of the next.
        SettingsFixture f;
        auto& s = f.settings;
        s.setIsSystem1Enabled(c.stored.system1);
        s.setIsSystem2Enabled(c.stored.system2);
        s.setUse2LevelPlanner(c.stored.twoLevel);
        // Turned on before the flip, so the last check would notice a mode change that cleared it.
        s.setAllowSubtasks(true);
        AgentModeCoupling coupling(s);
        if (c.flip == Flip::singleAgent)
            coupling.setSingleAgent(c.on);
        else
            coupling.setMultiAgent(c.on);
        EXPECT_EQ((Modes{s.isSystem1Enabled(), s.isSystem2Enabled(), s.use2LevelPlanner()}), c.expected)
            << c.name;
        EXPECT_TRUE(s.allowSubtasks()) << c.name << ": the modes never touch parallel browsing";
    }
}

// System 1 is already on, so setSingleAgent(true) asks for what is stored and the mixed {true,
// false, true} stays. A real flip to single-agent mode would have settled it as {true, true,
// false}.
TEST(AgentModeCoupling, AFlipToTheStoredValueRunsNoCoupling) {
    SettingsFixture f;
    auto& s = f.settings;
    s.setIsSystem1Enabled(true);
    s.setIsSystem2Enabled(false);
    s.setUse2LevelPlanner(true); // a mixed combination, shown as it is
    AgentModeCoupling(s).setSingleAgent(true);
    EXPECT_EQ((Modes{s.isSystem1Enabled(), s.isSystem2Enabled(), s.use2LevelPlanner()}),
              (Modes{true, false, true}));
}

TEST(MaxParallelism, FieldText) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> stored;
    };
    // The whole text must be decimal digits after at most one sign; spaces and trailing letters
    // are refused, leading zeros are not. No value means that the field stores nothing. "-0"
    // passes because its value is zero, not a negative limit.
    const Case cases[] = {
        {"", std::nullopt},
        {"12", 12},
        {"+7", 7},
        {"-3", std::nullopt}, // a negative limit would keep every subtask waiting
        {"250", 250},         // no clamp in the field
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"1 2", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++7", std::nullopt},
        {"+-7", std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt}, // overflow
        {"99999999999999999999999", std::nullopt},
        {"1.5", std::nullopt},
        {"٣", std::nullopt}, // digits of other scripts are not decimal digits here
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseMaxParallelism(c.text), c.stored) << '"' << c.text << '"';

    // Zero means no limit and so shows as a word. Other values show as digits, even 250, which the
    // stepper could not reach.
    EXPECT_EQ(maxParallelismText(0), "max");
    EXPECT_EQ(maxParallelismText(5), "5");
    EXPECT_EQ(maxParallelismText(250), "250");
}

TEST(MaxParallelism, StepperStaysWithinZeroAndOneHundred) {
    struct Case {
        std::int64_t value;
        int delta;
        std::int64_t expected;
    };
    // The clamp applies to the sum, not to the starting value: 250 stepped down is 249 and comes
    // back as 100, where clamping first would give 99. Likewise -3 stepped up gives 0, not 1. The
    // largest 64-bit value shows that adding 1 must not overflow.
    const Case cases[] = {
        {5, 1, 6},     {5, -1, 4},     {0, -1, 0},
        {100, 1, 100}, {99, 1, 100},   {1, -1, 0},
        {250, 1, 100}, {250, -1, 100}, {std::numeric_limits<std::int64_t>::max(), 1, 100},
        {-3, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stepMaxParallelism(c.value, c.delta), c.expected) << c.value << " " << c.delta;
}

// The stored value has 64 bits and the scheduler takes an int. A plain cast of the largest value
// would give -1, so a value too large has to stop at the largest int instead.
TEST(MaxParallelism, SchedulerLimitFitsTheScheduler) {
    EXPECT_EQ(schedulerLimit(0), 0); // no limit
    EXPECT_EQ(schedulerLimit(3), 3);
    EXPECT_EQ(schedulerLimit(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<int>::max());
}

TEST(PingText, ConnectionHealthAndLatency) {
    using Type = NetworkMonitor::ConnectionType;
    using Health = NetworkMonitor::Health;
    struct Case {
        Type type;
        Health health;
        double latency;
        const char* expected;
    };
    // The first row has an answer and a latency, yet the missing connection wins. An unknown
    // connection type still shows the ping, since only none counts as no connection. 87.4 and 87.5
    // lie on either side of the rounding.
    const Case cases[] = {
        {Type::none, Health::answered, 87.4, "Ping No connection"},
        {Type::wifi, Health::answered, 0, "Ping 0ms"},
        {Type::wifi, Health::answered, 87.4, "Ping 87ms"},
        {Type::unknown, Health::answered, 87.5, "Ping 88ms"},
        {Type::cellular, Health::answered, 1234.0, "Ping 1234ms"},
        // A failed check is no measurement of 0 ms, nor of the one before it.
        {Type::wifi, Health::failed, 0,
         "Ping failed: the back end did not answer. Check the connection or choose another server."},
        {Type::wifi, Health::failed, 87.4,
         "Ping failed: the back end did not answer. Check the connection or choose another server."},
        {Type::wifi, Health::pending, 0, "Ping \u2026"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pingText(c.type, c.health, c.latency), c.expected);
}

TEST(ServerPicker, OptionsComeFromConfiguration) {
    const llm::Configuration both(llm::fixedConfigurationSources(
        {{"app.server.productionURL", "https://us.example"}, {"app.server.asiaURL", "https://asia.example"}},
        {}));
    // America comes before Asia, and a region without a configured URL gets no entry, as the next
    // two checks show.
    EXPECT_EQ(serverOptions(both), (std::vector<ServerOption>{{"America", "https://us.example"},
                                                              {"Asia", "https://asia.example"}}));
    const llm::Configuration americaOnly(
        llm::fixedConfigurationSources({{"app.server.productionURL", "https://us.example"}}, {}));
    EXPECT_EQ(serverOptions(americaOnly), (std::vector<ServerOption>{{"America", "https://us.example"}}));
    EXPECT_TRUE(serverOptions(llm::Configuration()).empty());

    // The back end inside this program is the only choice, whatever regions are configured.
    const llm::Configuration local(
        llm::fixedConfigurationSources({{"app.server.productionURL", "http://127.0.0.1:4100"},
                                        {"app.server.asiaURL", "https://asia.example"},
                                        {"app.server.inThisProgram", "true"}},
                                       {}));
    // The production URL becomes the address of the single local entry, and the Asia URL is
    // dropped although it is set. The place value is what marks the entry as local.
    const std::vector<ServerOption> thisComputer{
        {"This computer", "http://127.0.0.1:4100", ServerPlace::thisComputer}};
    EXPECT_EQ(serverOptions(local), thisComputer);
    EXPECT_TRUE(onlyThisComputer(thisComputer));
    EXPECT_FALSE(onlyThisComputer(serverOptions(both)));
    // An empty list must give false: the view takes the first option after a true answer, and an
    // empty list has none.
    EXPECT_FALSE(onlyThisComputer({}));
}

TEST(ServerPicker, SwitchingServers) {
    const std::string america = "https://us.example";
    const std::string asia = "https://asia.example";
    struct Case {
        const char* name;
        TestEnvironment environment;
        std::string to;
        std::string expectedURL;
        bool logged;
    };
    // Outside production a switch is still logged, but the server goes on reporting the production
    // URL. Choosing the server already in use leaves no log line in any case.
    const Case cases[] = {
        {"same server", TestEnvironment::production, america, america, false},
        {"other, in production", TestEnvironment::production, asia, asia, true},
        {"other, in staging", TestEnvironment::staging, asia, america, true},
        {"other, locally", TestEnvironment::local, asia, america, true},
    };
    for (const auto& c : cases) {
        // Only the production URL is configured, and each case gets its own server, so an earlier
        // switch cannot affect the next one.
        KevoltaServer server(
            BackendContext{.configuration = llm::Configuration(
                               llm::fixedConfigurationSources({{"app.server.productionURL", america}}, {}))});
        server.setTestEnv(c.environment);
        // Capturing starts after the environment is set, right before the call under test.
        ScopedLoggerCapture capture;
        switchServer(server, america, c.to);
        EXPECT_EQ(server.chosenServerURL(), c.expectedURL) << c.name;
        const auto info = capture.texts(LogLevel::info);
        const std::string line = "Manually switching server from: " + america + " to: " + c.to;
        // Looks for the exact line among the info messages instead of counting them, so other
        // messages do not matter. The comparison with c.logged also fails when the line appears
        // where it should not.
        EXPECT_EQ(std::find(info.begin(), info.end(), line) != info.end(), c.logged) << c.name;
    }
}

TEST(UserIconView, BadgeContent) {
    struct Case {
        const char* name;
        std::optional<KevoltaUser> user;
        BadgeContent expected;
    };
    // A usable picture address comes first, then the name's initial, then the person button. "not
    // a url" and the empty text count as no picture, so those users fall back to the initial. Only
    // a missing user gives signedOutButton.
    const Case cases[] = {
        {"signed out", std::nullopt, BadgeContent::signedOutButton},
        {"picture", KevoltaUser{"u", "Ann", "a@x", "https://img.example/a.png"}, BadgeContent::picture},
        {"picture without name", KevoltaUser{"u", std::nullopt, "a@x", "http://img.example/a.png"},
         BadgeContent::picture},
        {"picture that forms no address", KevoltaUser{"u", "Ann", "a@x", "not a url"}, BadgeContent::initial},
        {"empty picture", KevoltaUser{"u", "Ann", "a@x", ""}, BadgeContent::initial},
        {"no picture", KevoltaUser{"u", "Ann", "a@x", std::nullopt}, BadgeContent::initial},
        {"neither", KevoltaUser{"u", std::nullopt, "a@x", std::nullopt}, BadgeContent::personButton},
    };
    for (const auto& c : cases)
        EXPECT_EQ(badgeContent(c.user), c.expected) << c.name;
}

// The initial is a whole UTF-8 character, not a byte: "東" takes three bytes, and cutting after the
// first would leave invalid text. An empty name gives an empty initial.
TEST(UserIconView, InitialKeepsLetterCaseAndWholeCharacters) {
    EXPECT_EQ(badgeInitial("ann"), "a");
    EXPECT_EQ(badgeInitial("Ann"), "A");
    EXPECT_EQ(badgeInitial("Émile"), "É");
    EXPECT_EQ(badgeInitial("東京"), "東");
    EXPECT_EQ(badgeInitial(""), "");
}

} // namespace
} // namespace kv::app
