/*
 * Checks both waits. The polling loop runs against a fake tab and a fake clock that records its
 * sleeps, and counted log lines tell how it ended. The completion box is tested with real time and
 * a real thread, so its timeouts are generous bounds that a passing run does not reach.
 */
#include "app/control/controllers/PageLoadWait.h"

#include "app/control/controllers/fake/FakeControlledTab.h"
#include "app/services/Logger.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kv::app {
namespace {

int countLines(const ScopedLoggerCapture& log, const std::string& text) {
    const auto lines = log.texts(LogLevel::debug);
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

TEST(PageLoadWaitTest, WaitTable) {
    const TabLoadState loading{true, true}, loaded{true, false}, stopped{false, true};
    struct Case {
        const char* name;
        std::deque<std::optional<TabLoadState>> states;
        bool withTab;
        int checks;
        int pollLines;
        int timeUpLines;
    };
    // With a tab, poll lines are one fewer than checks, since the last check ends the loop without
    // a sleep. Nine sleeps of 0.6 s make 5.4 s, so the tenth check is the first past the default 5
    // s. Without a tab the fake is not asked at all.
    const Case cases[] = {
        {"not loading: one check", {loaded}, true, 1, 0, 0},
        {"agent stopped while loading", {loading, loading, stopped}, true, 3, 2, 0},
        {"loads after two polls", {loading, loading, loaded}, true, 3, 2, 0},
        {"keeps loading: time is up after 5 s", {loading}, true, 10, 9, 1},
        {"tab gone", {}, true, 1, 0, 0},
        {"no tab", {loading}, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeControlledTab tab;
        tab.setLoadStates(c.states);
        platform::FakeClock clock;
        ScopedLoggerCapture log;
        waitForPageLoading(c.withTab ? &tab : nullptr, clock);
        EXPECT_EQ(tab.loadStateChecks(), c.checks);
        EXPECT_EQ(countLines(log, "wait 0.6s for page loading"), c.pollLines);
        EXPECT_EQ(countLines(log, "Max time exceeded. Exiting wait loop."), c.timeUpLines);
        for (auto sleep : clock.sleeps())
            EXPECT_EQ(sleep, pageLoadPollInterval);
    }
}

TEST(PageLoadWaitTest, ClosingLineCanBeLeftOut) {
    FakeControlledTab tab;
    platform::FakeClock clock;
    {
        // The first capture ends with this block, so its closing line is not in the second one,
        // which expects none.
        ScopedLoggerCapture log;
        waitForPageLoading(&tab, clock);
        EXPECT_TRUE(log.contains("wait if loading waited for 0.0 seconds"));
    }
    ScopedLoggerCapture log;
    waitForPageLoading(&tab, clock, {5.0, ClosingLine::omit});
    EXPECT_FALSE(log.contains("wait if loading waited for"));
}

TEST(PageLoadWaitTest, CancellationEndsAnUnlimitedWait) {
    FakeControlledTab tab;
    tab.setLoadStates({TabLoadState{true, true}});
    platform::FakeClock clock;
    platform::CancellationSource source;
    // With no time limit and a tab that keeps loading, the token has to end the wait. It is
    // cancelled during the 30th sleep, and the loop condition sees that before a 31st.
    clock.setOnSleep([&] {
        if (clock.sleeps().size() == 30)
            source.cancel();
    });
    waitForPageLoading(&tab, clock, {std::nullopt, ClosingLine::log}, source.token());
    EXPECT_EQ(clock.sleeps().size(), 30u);
}

TEST(PageLoadWaitTest, CompletionWakesTheWaiterFromAnotherThread) {
    auto box = LoadCompletionBox::make();
    auto completion = openCompletionHandler(box);
    // Declared after the box and the handler it refers to, the thread is joined before they are
    // destroyed.
    std::jthread loader([&] { completion(agent::OutcomeV2::make(agent::OutcomeType::success)); });
    auto outcome = box->wait(std::chrono::seconds(30));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), agent::OutcomeType::success);
}

TEST(PageLoadWaitTest, CompletionWaitEndsOnCancellationWithoutAnOutcome) {
    auto box = LoadCompletionBox::make();
    platform::CancellationSource source;
    source.cancel();
    // The token is cancelled beforehand, so the predicate holds at its first check and the hour is
    // not spent.
    EXPECT_FALSE(box->wait(std::chrono::hours(1), source.token()));
}

} // namespace
} // namespace kv::app
