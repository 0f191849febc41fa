// Closing the settings sheet, opened from the account badge's quick settings, while the pointer
// stands over a saved action's score badge in the Library leaves the window as it was: the sheet's
// going is no hover the user made, and no popover bubble comes up over the badge. Screenshots go to
// the artefacts.

#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace keys = platform::keysym;

// The user's saved action, replayed twice with one success: its row in the Library has a score badge.
json savedActionRoutes() {
    const json action = {{"id", "action-1"},
                         {"message", "Click Go"},
                         {"code", "```javascript\nopen(\"about:blank\")\n```"},
                         {"user_id", "user-9"},
                         {"update_time", "Sun, 06 Nov 1994 08:49:37 GMT"},
                         {"agent_type", "S0_planner"},
                         {"rating", 1},
                         {"bookmark_replay_total", 2},
                         {"bookmark_replay_success", 1}};
    return json::array({{{"method", "POST"},
                         {"path", "/queries/user/user-9"},
                         {"replies", {{{"json", json::array({action})}}}}}});
}

class SettingsClosingDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(SettingsClosingDesktopTest, ClosingTheSheetOverTheScoreBadgeOpensNoPopover) {
    Machine machine(json{{"onboardingFinished", true}}, savedActionRoutes());
    auto app = machine.start();
    ASSERT_TRUE(eventually([&] { return machine.requestsTo("/queries/user/user-9") > 0; }, 20s));
    auto library = shown(*app, "AXButton", "Library", 10s);
    ASSERT_TRUE(library && app->click(*library)) << app->describeTree();
    const std::string badgeName = "Replay Success Rate: 50.0%";
    std::optional<FoundWidget> score;
    ASSERT_TRUE(eventually(
        [&] {
            for (const char* role : {"AXGroup", "AXImage"})
                for (const auto& found : app->findAll(role, badgeName, Presence::onScreen))
                    score = found;
            return score.has_value();
        },
        20s))
        << app->describeTree();

    auto account = shown(*app, "AXStaticText", "A", 20s);
    ASSERT_TRUE(account) << app->describeTree();
    ASSERT_TRUE(app->click(*account));
    auto settings = shown(*app, "AXButton", "Settings");
    ASSERT_TRUE(settings) << app->describeTree();
    ASSERT_TRUE(app->click(*settings));
    ASSERT_NE(app->process().waitForWindow("Settings", 15s), 0u);
    ASSERT_TRUE(shown(*app, "AXStaticText", "User Profile")) << app->describeTree();
    // The pointer rests where the score badge is, the sheet above it or not.
    ASSERT_TRUE(app->moveTo(score->frame.center()));
    app->screenshot("settings-closing-1-open");

    ASSERT_TRUE(app->press(keys::Escape));
    ASSERT_TRUE(eventually([&] { return !shown(*app, "AXButton", "Verify", 100ms); }, 10s))
        << "the sheet stays: " << app->describeTree();
    // The window takes input again: the bubble a crossing at the closing brings up is there by then.
    auto chat = shown(*app, "AXButton", "Chat");
    ASSERT_TRUE(chat) << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXStaticText", "Replay Success Rate:", 2s))
        << "a popover came up over the badge\n"
        << app->describeTree();
    app->screenshot("settings-closing-2-closed");
}

} // namespace
} // namespace kv::test
