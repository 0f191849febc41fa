// The computer-use agent in the real program: an internal user whose slower agent is the computer-use
// option sends "press Go" on the Go page; the fast program fails and hands over. The stub model asks
// for a screenshot, moves the pointer to Go in the 1024 x 768 picture's coordinates, clicks, and
// answers with text only. The real pointer lands on Go, the page shows the click's result, the run
// ends as a success with its reports, and the chat shows the answer.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Eventually.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The computer-use model's requests go to the language service's base address.
constexpr const char* languageService = "/Language-service-with-streaming";

// The size of the picture the model sees; the tab's screenshot is fitted into it at the top left.
constexpr double modelWidth = 1024, modelHeight = 768;

// Where the agent should send the pointer: Go's centre on screen and in the model's picture.
struct GoTarget {
    platform::Rect button;
    platform::Point modelPoint;
};

// The page area's frame on screen and Go's, read through the accessibility tree.
std::optional<GoTarget> goTarget(AppDriver& app) {
    auto button = shown(app, "AXButton", "Go", 10s);
    if (!button)
        return std::nullopt;
    for (const char* name : {"Go", ""})
        for (const auto& area : app.findAll("AXWebArea", name, Presence::onScreen)) {
            const platform::Rect frame = area.frame;
            if (!frame.contains(button->frame.center()))
                continue;
            const double scale = std::min(modelHeight / frame.height(), modelWidth / frame.width());
            const platform::Point centre = button->frame.center();
            return GoTarget{button->frame,
                            {std::round((centre.x - frame.minX()) * scale),
                             std::round((centre.y - frame.minY()) * scale)}};
        }
    return std::nullopt;
}

json toolUse(const std::string& id, json input) {
    return {{"type", "tool_use"}, {"id", id}, {"name", "computer"}, {"input", std::move(input)}};
}

json reply(json blocks) {
    return {{"json", {{"content", std::move(blocks)}}}};
}

// The model's turns: a screenshot, a move to Go, a click, then the answer with no action.
json computerUseRoutes(platform::Point go) {
    return json::array(
        {route("POST", languageService,
               json::array({reply(json::array({toolUse("t1", {{"action", "screenshot"}})})),
                            reply(json::array({{{"type", "text"}, {"text", "I move to Go."}},
                                               toolUse("t2", {{"action", "mouse_move"},
                                                              {"coordinate", {int(go.x), int(go.y)}}})})),
                            reply(json::array({toolUse("t3", {{"action", "left_click"}})})),
                            reply(json::array({{{"type", "text"}, {"text", "Done!"}}}))}))});
}

std::optional<platform::Point> pointer() {
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!display)
        return std::nullopt;
    Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root, &child, &x, &y, &windowX,
                       &windowY, &mask))
        return std::nullopt;
    return platform::Point{double(x), double(y)};
}

std::vector<json> bodiesTo(const StubServer& stub, const std::string& path) {
    std::vector<json> bodies;
    for (const auto& seen : stub.requests())
        if (seen.value("path", "") == path && seen.contains("json"))
            bodies.push_back(seen["json"]);
    return bodies;
}

class AnthropicDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(AnthropicDesktopTest, TheModelMovesTheRealPointerToGoClicksItAndTheRunSucceeds) {
    Machine machine(nlohmann::json{{"onboardingFinished", true},
                                   {"showFullChat", false},
                                   {"showDebug", true},
                                   {"adminSystem2Option", "Anthropic"}});
    machine.configuration.emplace_back("app.auth.internalUserEmails", "ada@example.org");
    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(openGoPage(machine, *app));
    const auto target = goTarget(*app);
    ASSERT_TRUE(target) << app->describeTree();
    machine.setExtraRoutes(handOverRoutes(computerUseRoutes(target->modelPoint)));
    app->moveAway();

    const std::string task = "press Go";
    ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
    EXPECT_EQ(sessionResult(*app, task, 30s), "System2 succeeded.");
    const auto at = pointer();
    ASSERT_TRUE(at);
    EXPECT_TRUE(target->button.contains(*at))
        << "pointer at " << at->x << ", " << at->y << "; Go at " << platform::toString(target->button);
    EXPECT_TRUE(app->findPageText("Done: 42", 5s)) << "the click did not reach Go";
    EXPECT_TRUE(shown(*app, "AXStaticText", "Done!", 5s)) << app->describeTree();
    app->screenshot("computer-use-done");

    // Four turns, each answering the previous tool use; the reports name the natural stop.
    const auto steps = bodiesTo(machine.stub, languageService);
    EXPECT_EQ(
        std::count_if(steps.begin(), steps.end(),
                      [](const json& body) { return body.value("goal", "") == "anthropic_computer_use"; }),
        4);
    EXPECT_TRUE(eventually([&] { return !bodiesTo(machine.stub, "/staging/system2_event").empty(); }, 5s));
    bool reported = false;
    for (const auto& body : bodiesTo(machine.stub, "/staging/run_complete"))
        reported |= body.value("run_status", "") == "system2_Anthropic: natural stop";
    EXPECT_TRUE(reported);
    const auto events = bodiesTo(machine.stub, "/staging/system2_event");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["system2_data"]["outcome"], "natural stop");
}

} // namespace
} // namespace kv::test
