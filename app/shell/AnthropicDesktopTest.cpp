// The computer-use agent in the real program: an internal user whose slower agent is the computer-use
// option sends "press Go" on the Go page; the fast program fails and hands over. The stub model asks
// for a screenshot, moves the pointer to Go in the 1024 x 768 picture's coordinates, clicks, and
// answers with text only. The real pointer lands on Go, the page shows the click's result, the run
// ends as a success with its reports, and the chat shows the answer; the model's turn after the
// screenshot carries the picture of the ordinary tab the task was sent in. When another program's window
// comes to the front while the model works out its move, the run stops before its next request as
// outside the browser, and the pointer stays where it was.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ProgramMachine.h"
#include "platform/accessibility/linux/X11WindowStack.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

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

// The model's turns: a screenshot, a move to Go (after working on it for `moveDelay`), a click, then
// the answer with no action.
json computerUseRoutes(platform::Point go, std::chrono::milliseconds moveDelay = 0ms) {
    json move = reply(
        json::array({{{"type", "text"}, {"text", "I move to Go."}},
                     toolUse("t2", {{"action", "mouse_move"}, {"coordinate", {int(go.x), int(go.y)}}})}));
    if (moveDelay.count())
        move["delay_ms"] = moveDelay.count();
    return json::array(
        {route("POST", languageService,
               json::array({reply(json::array({toolUse("t1", {{"action", "screenshot"}})})), move,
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

std::size_t computerUseRequests(const StubServer& stub) {
    std::size_t count = 0;
    for (const auto& body : bodiesTo(stub, languageService))
        count += body.value("goal", "") == "anthropic_computer_use";
    return count;
}

// The run's reports, once both came: run_complete's status and the system-2 event's outcome.
std::pair<std::string, std::string> reportedOutcome(const StubServer& stub) {
    eventually([&] { return !bodiesTo(stub, "/staging/system2_event").empty(); }, 5s);
    std::pair<std::string, std::string> reported;
    for (const auto& body : bodiesTo(stub, "/staging/run_complete"))
        if (body.value("run_status", "").starts_with("system2_Anthropic: "))
            reported.first = body["run_status"];
    const auto events = bodiesTo(stub, "/staging/system2_event");
    if (!events.empty())
        reported.second = events.back()["system2_data"].value("outcome", "");
    return reported;
}

// Starts the program for an internal user (whose slower agent is the computer-use option), opens the
// Go page and reads where Go is.
std::unique_ptr<AppDriver> startOnGoPage(Machine& machine, std::optional<GoTarget>& target) {
    machine.configuration.emplace_back("app.auth.internalUserEmails", "ada@example.org");
    auto app = machine.start();
    openGoPage(machine, *app);
    target = goTarget(*app);
    return app;
}

nlohmann::json computerUseSettings() {
    return {{"onboardingFinished", true},
            {"showFullChat", false},
            {"showDebug", true},
            {"adminSystem2Option", "Anthropic"}};
}

class AnthropicDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(AnthropicDesktopTest, TheModelMovesTheRealPointerToGoClicksItAndTheRunSucceeds) {
    Machine machine(computerUseSettings());
    std::optional<GoTarget> target;
    auto app = startOnGoPage(machine, target);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(target) << app->describeTree();
    machine.setExtraRoutes(handOverRoutes(computerUseRoutes(target->modelPoint)));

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
    EXPECT_EQ(computerUseRequests(machine.stub), 4u);
    // The model's second turn carries the picture of the tab that its first asked for.
    std::vector<json> turns;
    for (const auto& body : bodiesTo(machine.stub, languageService))
        if (body.value("goal", "") == "anthropic_computer_use")
            turns.push_back(body);
    ASSERT_GE(turns.size(), 2u);
    const std::string second = turns[1].dump();
    EXPECT_EQ(second.find("Failed to get screenshot."), std::string::npos) << "the tab gave no screenshot";
    EXPECT_NE(second.find("\"type\":\"image\""), std::string::npos) << second.substr(0, 2000);
    EXPECT_EQ(reportedOutcome(machine.stub),
              std::make_pair(std::string("system2_Anthropic: natural stop"), std::string("natural stop")));
}

TEST_F(AnthropicDesktopTest, AnotherProgramComingToTheFrontStopsTheRunAndThePointerStays) {
    // Another program's window, started first so that the browser opens over it.
    auto other = FixtureProcess::startFixture(FixtureApp::gtk3);
    const unsigned long otherWindow = other->waitForWindow("Fixture Window");
    ASSERT_NE(otherWindow, 0u);
    Machine machine(computerUseSettings());
    std::optional<GoTarget> target;
    auto app = startOnGoPage(machine, target);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(target) << app->describeTree();
    machine.setExtraRoutes(handOverRoutes(computerUseRoutes(target->modelPoint, 1000ms)));

    const std::string task = "press Go";
    ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
    // While the model works out its move, the other window comes to the front.
    ASSERT_TRUE(eventually([&] { return computerUseRequests(machine.stub) == 2; }, 30s));
    const auto before = pointer();
    ASSERT_TRUE(before);
    platform::X11WindowStack windows;
    ASSERT_TRUE(windows.activate(otherWindow));
    ASSERT_TRUE(eventually([&] { return windows.activeWindow() == otherWindow; }, 2s));

    EXPECT_TRUE(sessionResult(*app, task, 20s));
    app->screenshot("switched-away");
    EXPECT_EQ(computerUseRequests(machine.stub), 2u) << "a request after the switch";
    const auto after = pointer();
    ASSERT_TRUE(after);
    EXPECT_EQ(std::make_pair(after->x, after->y), std::make_pair(before->x, before->y));
    EXPECT_FALSE(app->findPageText("Done: 42", 0ms));
    EXPECT_TRUE(app->find("AXStaticText",
                          "You\u2019ve switched from browser to a different application. Disabling System 2 "
                          "agent to ensure safety.",
                          5s))
        << app->describeTree();
    EXPECT_EQ(reportedOutcome(machine.stub), std::make_pair(std::string("system2_Anthropic: outside browser"),
                                                            std::string("outside browser")));
}

} // namespace
} // namespace kv::test
