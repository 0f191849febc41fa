// A saved action found, replayed and liked in the program's own window: the signed-in user's saved
// actions come from the loopback back end, typing "click go" into the task field matches the
// starred "Click Go", the Library panel lists it first, Replay runs its program in the selected
// tab (the page shows "Done: 42"; the chat's "Replay finished!" asks whether the user liked it), and
// a like is posted and gives the row a badge of one success in one replay. A planner's saved action
// replays its plan on the planner road, whose subtask runs the code stored for its query.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ProgramMachine.h"
#include "platform/input/Keysym.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json savedAction(const std::string& id, const std::string& message, const std::string& code, int rating,
                 const std::string& agentType = "S0_planner") {
    return {{"id", id},
            {"message", message},
            {"code", code},
            {"user_id", "user-9"},
            {"update_time", "Sun, 06 Nov 1994 08:49:37 GMT"},
            {"agent_type", agentType},
            {"rating", rating}};
}

// The back end of the replay: the user's saved actions, the recorded program of "Click Go" (it
// clicks Go on the page its stored script opens), and the accepted replay post and run reports.
json replayRoutes(const std::string& goPage) {
    const std::string code = "<explanation>\nI open the Go page.\n</explanation>\n```javascript\nopen(" +
                             json(goPage).dump() + ")\n```";
    const json trajectory = {{"doc_id", "action-1"},
                             {"query", "Click Go"},
                             {"created_at", "Sun, 06 Nov 1994 08:49:37 GMT"},
                             {"trajectory",
                              {{{"action", "click(\"Go\")"}, {"explanation", "I click Go."}},
                               {{"action", "stop()"}, {"explanation", "Done."}}}}};
    const json ok = json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    const json actions = json::array(
        {savedAction("action-2", "Book a table for two", "```javascript\nopen(\"about:blank\")\n```", 0),
         savedAction("action-1", "Click Go", code, 1)});
    return json::array({route("POST", "/queries/user/user-9", {{{"json", actions}}}),
                        route("POST", "/staging/get_system2_trajectory", {{{"json", trajectory}}}),
                        route("POST", "/bookmark_action/replay", ok),
                        route("POST", "/staging/update_run_status", ok),
                        route("POST", "/staging/run_complete", ok)});
}

// The back end of a planner's saved action: its plan opens the Go page and runs one subtask, whose
// stored code clicks Go; the run's reports and the subtask's verdict are accepted.
json plannerReplayRoutes(const std::string& goPage) {
    const std::string plan =
        "<explanation>\nI open the Go page and press Go.\n</explanation>\n```javascript\n"
        "open(" +
        json(goPage).dump() + ");\nreturn subtask(\"Click Go\", \"string\");\n```";
    const std::string verdict =
        "<conclusion>\nsuccess\n</conclusion>\n<explanation>\nThe task is done.\n</explanation>";
    const json ok = json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    const json actions = json::array({savedAction("action-3", "Click Go", plan, 1, "S1_planner")});
    return json::array(
        {route("POST", "/queries/user/user-9", {{{"json", actions}}}),
         route("POST", "/staging/get_subtask_action_codes",
               {{{"json", {{"Click Go", "click(\"Go\"); return 1;"}}}}}),
         route("POST", "/v1/subtask_planner",
               {{{"json", {{"content", {{{"type", "text"}, {"text", verdict}}}}}}}}),
         route("POST", "/bookmark_action/replay", ok), route("POST", "/staging/update_run_status", ok),
         route("POST", "/staging/run_complete", ok), route("POST", "/staging/system2_event", ok)});
}

// Finds the action matching "click go" in the Library panel and presses its Replay.
void replayMatchedAction(AppDriver& app) {
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        auto input = shown(app, "AXTextArea", "query", 10s);
        typed = input && app.clickToFocus(*input) && app.type("click go");
    }
    ASSERT_TRUE(typed) << app.describeTree();
    auto library = shown(app, "AXButton", "Library", 10s);
    ASSERT_TRUE(library && app.click(*library)) << app.describeTree();
    ASSERT_TRUE(shown(app, "AXStaticText", "Click Go", 10s)) << app.describeTree();
    auto replay = shown(app, "AXButton", "Replay", 5s);
    ASSERT_TRUE(replay && app.click(*replay)) << app.describeTree();
}

bool postedLikedReplay(const StubServer& stub) {
    for (const auto& seen : stub.requests())
        if (seen.value("path", "") == "/bookmark_action/replay" && seen.contains("json") &&
            seen["json"].value("id", "") == "action-1" && seen["json"].value("success", false))
            return true;
    return false;
}

class SavedActionsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(SavedActionsDesktopTest, ATypedTaskFindsTheStarredActionWhoseReplayRunsInTheTabAndALikeCountsIt) {
    Machine machine(json{{"onboardingFinished", true}, {"showFullChat", false}});
    machine.setExtraRoutes(replayRoutes(machine.stub.url("/pages/go.html")));
    auto app = machine.start();
    ASSERT_TRUE(eventually([&] { return machine.requestsTo("/queries/user/user-9") > 0; }, 20s))
        << "the saved actions were not loaded after the sign-in";

    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        auto input = shown(*app, "AXTextArea", "query", 10s);
        typed = input && app->clickToFocus(*input) && app->type("click go");
    }
    ASSERT_TRUE(typed) << app->describeTree();
    auto library = shown(*app, "AXButton", "Library", 10s);
    ASSERT_TRUE(library && app->click(*library)) << app->describeTree();

    // The matched action heads the list, with the star it was given.
    auto title = shown(*app, "AXStaticText", "Click Go", 10s);
    ASSERT_TRUE(title) << app->describeTree();
    if (auto other = shown(*app, "AXStaticText", "Book a table for two", 0ms))
        EXPECT_LT(title->frame.minY(), other->frame.minY());
    auto rating = shown(*app, "AXButton", "Rating", 5s);
    ASSERT_TRUE(rating) << app->describeTree();
    EXPECT_EQ(app->text(*rating, "AXHelp"), "star.fill");
    app->screenshot("saved-action-matched");

    auto replay = shown(*app, "AXButton", "Replay", 5s);
    ASSERT_TRUE(replay && app->click(*replay)) << app->describeTree();
    // The replay's last chat item, "Replay finished!", asks for the user's verdict.
    ASSERT_TRUE(shown(*app, "AXStaticText", "Do you like this replay?", 60s)) << app->describeTree();
    EXPECT_TRUE(app->findPageText("Done: 42", 5s)) << "the program did not click Go";
    app->screenshot("saved-action-replayed");

    // The chat settles its rows after the feedback item appears: a click that lands before misses.
    bool liked = false;
    for (int attempt = 0; attempt < 3 && !liked; ++attempt) {
        auto like = shown(*app, "AXButton", "Thumbs up", 10s);
        if (like && app->click(*like))
            liked = eventually([&] { return postedLikedReplay(machine.stub); }, 5s);
    }
    ASSERT_TRUE(liked) << app->describeTree();

    library = shown(*app, "AXButton", "Library", 10s);
    ASSERT_TRUE(library && app->click(*library));
    bool counted = eventually(
        [&] {
            for (const char* role : {"AXGroup", "AXImage", "AXUnknown"})
                if (auto badge = app->find(role, "Replay Success Rate: 100.0%", 0ms, Presence::onScreen))
                    return app->text(*badge, "AXHelp") == "1/1";
            return false;
        },
        10s);
    EXPECT_TRUE(counted) << "no badge reading 1/1: " << app->describeTree();
    app->screenshot("saved-action-liked");
}

// A task typed as a saved action's whole title shows the drawn "⏎ replay" badge after the hint and
// the replay button, whose tooltip bubble names it while the pointer rests on it.
TEST_F(SavedActionsDesktopTest, AnExactTitleShowsTheReplayBadgeAndTheReplayButtonsTooltip) {
    Machine machine(json{{"onboardingFinished", true}, {"showFullChat", false}});
    machine.setExtraRoutes(replayRoutes(machine.stub.url("/pages/go.html")));
    auto app = machine.start();
    ASSERT_TRUE(eventually([&] { return machine.requestsTo("/queries/user/user-9") > 0; }, 20s))
        << "the saved actions were not loaded after the sign-in";

    // The field holds the title exactly before the badge is looked for: keys typed while the window
    // still settles can be lost, and the field is then cleared and typed again.
    std::optional<FoundWidget> input;
    bool typed = false;
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        input = shown(*app, "AXTextArea", "query", 10s);
        typed = input && app->clickToFocus(*input) &&
                app->press(platform::Keysym('a'), {platform::keysym::Control_L}) && app->type("Click Go") &&
                eventually([&] { return app->text(*input, "AXValue") == "Click Go"; }, 10s);
    }
    ASSERT_TRUE(typed) << "the field reads: "
                       << (input ? app->text(*input, "AXValue").value_or("?") : "no field") << "\n"
                       << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXImage", "⏎ replay", 30s)) << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXStaticText", "Click Go ⏎ replay", 0ms)) << "the badge is drawn, not text";

    auto replay = shown(*app, "AXButton", "Replay the action", 10s);
    ASSERT_TRUE(replay) << app->describeTree();
    // The bubble comes after the pointer rests on the button; a pointer that arrived before the
    // button settled is moved off and back.
    bool bubble = false;
    for (int attempt = 0; attempt < 10 && !bubble; ++attempt) {
        ASSERT_TRUE(app->moveAway());
        ASSERT_TRUE(app->hover(*replay));
        bubble = shown(*app, "AXStaticText", "Replay the action", 3s).has_value();
    }
    EXPECT_TRUE(bubble) << app->describeTree();
    app->screenshot("replay-tooltip");

    // The pointer leaving takes the bubble away; nothing of it stays over the window.
    ASSERT_TRUE(app->moveAway());
    EXPECT_TRUE(eventually([&] { return !shown(*app, "AXStaticText", "Replay the action", 0ms); }, 10s))
        << "the bubble stayed after the pointer left: " << app->describeTree();
}

TEST_F(SavedActionsDesktopTest, APlannersSavedActionReplaysItsPlanWithTheStoredCodeOfItsSubtask) {
    Machine machine(json{{"onboardingFinished", true}, {"showFullChat", false}});
    machine.setExtraRoutes(plannerReplayRoutes(machine.stub.url("/pages/go.html")));
    auto app = machine.start();
    ASSERT_TRUE(eventually([&] { return machine.requestsTo("/queries/user/user-9") > 0; }, 20s))
        << "the saved actions were not loaded after the sign-in";
    ASSERT_NO_FATAL_FAILURE(replayMatchedAction(*app));
    ASSERT_TRUE(eventually([&] { return machine.requestsTo("/staging/get_subtask_action_codes") > 0; }, 30s))
        << "the planner road did not ask for the subtask codes";
    EXPECT_TRUE(app->findPageText("Done: 42", 60s)) << "the subtask's stored code did not click Go";
    app->screenshot("planner-replay");
}

} // namespace
} // namespace kv::test
