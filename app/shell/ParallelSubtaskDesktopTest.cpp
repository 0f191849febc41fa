// A parallel subtask in the real program: with the two-level planner on, the plan starts one
// asynchronous subtask, which runs in a sub-tab filed under the task's tab. The parent tab's chat
// shows the subtask's card; pressing the card's title brings its sub-tab to the front, whose chat is
// the sub-tab's own (it holds no card). The card shows the sub-tab's favicon.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ProgramMachine.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* subtaskInput = "Find the Go button";

// The plan starts the subtask and logs its answer; the sub-tab's executor is refused its plan, so
// the subtask ends there.
json parallelRoutes() {
    const std::string plan = "<explanation>\nI look for Go in parallel.\n</explanation>\n```javascript\n"
                             "asyncSubtask(" +
                             json(subtaskInput).dump() +
                             ", \"string\").then(function (answer) { console.log(answer); });\n```";
    json routes = handOverRoutes(json::array({route("POST", "/v2/planner/system2", {{{"status", 500}}})}));
    routes[0]["replies"][0]["json"]["text"] = plan;
    return routes;
}

// The share of the area's pixels within a few steps of #c000c0 (go-icon.svg); -1 without a picture.
double magentaIn(const platform::Rect& area) {
    auto capture = platform::X11ScreenCapture::open();
    if (!capture)
        return -1;
    auto image = capture->captureScreen();
    if (!image)
        return -1;
    long matching = 0, all = 0;
    for (int y = std::max(0, int(area.minY())); y < std::min(image->height(), int(area.maxY())); ++y)
        for (int x = std::max(0, int(area.minX())); x < std::min(image->width(), int(area.maxX())); ++x) {
            const auto p = image->pixel(x, y);
            ++all;
            matching += std::abs(p.r - 0xc0) <= 8 && p.g <= 8 && std::abs(p.b - 0xc0) <= 8;
        }
    return all > 0 ? double(matching) / double(all) : -1;
}

class ParallelSubtaskDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(ParallelSubtaskDesktopTest, TheSubtasksCardInTheParentChatOpensItsSubTab) {
    Machine machine(json{{"onboardingFinished", true},
                         {"showFullChat", false},
                         {"showDebug", true},
                         {"use2LevelPlanner", true},
                         {"allowSubtasks", true}});
    auto app = machine.start();
    // The Go page with an icon: the sub-tab opens the same page, and so has the same icon.
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, machine.stub.url("/pages/go-icon.html")));
    ASSERT_TRUE(shown(*app, "AXStaticText", "Go", 15s)) << app->describeTree();
    machine.setExtraRoutes(parallelRoutes());

    const std::string task = "find go in parallel";
    ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
    auto card = shown(*app, "AXButton", subtaskInput, 30s);
    ASSERT_TRUE(card) << app->describeTree();
    // The icon follows the title's button in the card's row.
    const platform::Rect afterTitle{card->frame.maxX(), card->frame.minY(), 30, card->frame.height()};
    EXPECT_TRUE(eventually([&] { return magentaIn(afterTitle) > 0.05; }, 15s))
        << "no favicon beside the card's title: " << magentaIn(afterTitle);
    app->screenshot("parallel-subtask-card");

    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        card = shown(*app, "AXButton", subtaskInput, 5s);
        if (card && app->click(*card))
            opened = eventually([&] { return !shown(*app, "AXButton", subtaskInput, 0ms); }, 5s);
    }
    EXPECT_TRUE(opened) << "the card did not bring its sub-tab to the front: " << app->describeTree();
    app->screenshot("parallel-subtask-subtab");
}

} // namespace
} // namespace kv::test
