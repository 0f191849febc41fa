// The event log's "painted" on the real program: it follows a page's load once the window shows that
// page, so that a screenshot taken then shows it; while the chat covers the page area a reloaded page
// is not told painted, and it is once the page area shows it again.

#include "app/shell/testing/ColourShare.h"
#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

TEST(PagePaintWatchDesktopTest, APageIsToldPaintedOnlyOnceTheWindowShowsIt) {
    KV_REQUIRE_DESKTOP();
    Machine machine(nlohmann::json{{"onboardingFinished", true}, {"showFullChat", false}});
    const std::string page = machine.stub.url("/pages/colour.html");
    machine.arguments = {page};
    auto app = machine.start();
    const nlohmann::json loaded{{"event", "loaded"}, {"uri", page}};
    const nlohmann::json painted{{"event", "painted"}, {"uri", page}};
    const auto count = [&](const nlohmann::json& pattern) {
        return app->process().eventsMatching(pattern).size();
    };

    ASSERT_TRUE(app->process().waitForEvent(painted, 60s)) << "the first load was never told painted";
    const auto atPainted = app->screenshot("painted");
    EXPECT_GT(shareOfColour(atPainted, colourPageTeal), 0.3)
        << "the window at \"painted\" shows no page: " << atPainted;

    // The chat takes the page area; the page reloads under it.
    auto fullChat = shown(*app, "AXButton", "Full chat", 20s);
    ASSERT_TRUE(fullChat && app->click(*fullChat)) << app->describeTree();
    ASSERT_TRUE(eventually([&] { return shareOfColour(app->screenshot("chat"), colourPageTeal) < 0.15; }))
        << "the chat never covered the page";
    auto reload = shown(*app, "AXButton", "Reload", 10s);
    ASSERT_TRUE(reload && app->click(*reload)) << app->describeTree();
    ASSERT_TRUE(eventually([&] { return count(loaded) == 2; }, 30s)) << "the reload did not finish";
    // Time for a wrong "painted" to come: the page's frames run while it is under the chat.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(count(painted), 1u) << "a page under the chat was told painted: "
                                  << fileText(app->process().logPath());

    fullChat = shown(*app, "AXButton", "Full chat", 10s);
    ASSERT_TRUE(fullChat && app->click(*fullChat)) << app->describeTree();
    ASSERT_TRUE(eventually([&] { return count(painted) == 2; }, 30s))
        << "the uncovered page was not told painted";
    const auto uncovered = app->screenshot("uncovered");
    EXPECT_GT(shareOfColour(uncovered, colourPageTeal), 0.3) << "the window shows no page: " << uncovered;
}

} // namespace
} // namespace kv::test
