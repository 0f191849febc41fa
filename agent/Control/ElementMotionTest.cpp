#include "agent/Control/ElementMotion.h"
#include "agent/Control/testing/FakeDevices.h"
#include "agent/Perception/ScreenManager.h"
#include "llm/Log.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

// A front window (0, 0, 800, 600) holding a list with a visible row and a row below the window.
constexpr const char* kTree = R"({"apps": [{"pid": 100, "root": {"id": "app",
  "attributes": {"AXRole": "AXApplication", "AXFocusedWindow": {"node": "win"}},
  "children": [{"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow"},
    "children": [{"id": "list", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXList"},
      "children": [
        {"id": "visible", "frame": [10, 100, 200, 20], "attributes": {"AXRole": "AXRow"}, "actions": ["AXPress"]},
        {"id": "below", "frame": [10, 900, 200, 20], "attributes": {"AXRole": "AXRow"}},
        {"id": "frameless", "attributes": {"AXRole": "AXRow"}}]}]}]}}]})";

struct Desk {
    testing::FakeDevices devices;
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;
    Desk() {
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
            std::move(*platform::FakeAccessibilityBackend::fromJson(kTree)));
        setAccessibilityBackend(fake);
        devices.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});
        sharedScreenManager().reset();
    }
    ~Desk() {
        setAccessibilityBackend(nullptr);
        sharedScreenManager().reset();
    }
    UIElement element(const char* id) const { return UIElement(fake, fake->node(id)); }
    size_t count(const std::string& text) const {
        auto events = devices.input->eventTexts();
        return size_t(std::count(events.begin(), events.end(), text));
    }
};

TEST(MoveToElem, ElementWithoutFrameFailsAtOnce) {
    Desk desk;
    auto outcome = moveToElem(desk.element("frameless"), false, "task", false, ElementPosition::center);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(outcome->messages(),
              (std::vector<std::string>{"Cannot move to element because it has no frame."}));
    EXPECT_TRUE(desk.devices.input->events().empty());
}

TEST(MoveToElem, VisibleElementIsReachedWithoutScrolling) {
    Desk desk;
    auto outcome = moveToElem(desk.element("visible"), false, "task", false, ElementPosition::center);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(outcome->returnValueType(), "CGPoint");
    EXPECT_EQ(desk.devices.input->pointerPosition().value(), (Point{110, 110}));
    EXPECT_EQ(desk.count("wheel down") + desk.count("wheel up"), 0u);
}

TEST(MoveToElem, ElementBelowTheWindowIsScrolledTowardsUntilTheScreenStopsChanging) {
    Desk desk;
    llm::ScopedLogCapture log;
    moveToElem(desk.element("below"), false, "task", false, ElementPosition::center);
    EXPECT_GT(desk.count("wheel down"), 0u);
    EXPECT_EQ(desk.count("wheel up"), 0u);
    EXPECT_TRUE(log.contains("no change in screen, stop scrolling."));
}

TEST(ClickElem, MoveOnlyReportsTheMoveTwice) {
    Desk desk;
    auto outcome = clickElem(desk.element("visible"), true, ClickType::left, ElementPosition::center);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(outcome->messages(),
              (std::vector<std::string>{"Move to element succeeded.", "Move to element succeeded."}));
    EXPECT_EQ(desk.count("press left"), 0u);
}

TEST(ClickElem, ClicksAtTheElement) {
    Desk desk;
    auto outcome = clickElem(desk.element("visible"), false, ClickType::doubleClick, ElementPosition::center);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(desk.count("press left"), 2u);
}

TEST(ClickElem, UserTakeoverComesBackAsCanceledAndNeverClicks) {
    Desk desk;
    desk.devices.input->setOnEvent([&](size_t n) {
        if (n == 2)
            desk.devices.input->setPointer({300, 20});
    });
    auto outcome = clickElem(desk.element("visible"), false, ClickType::left, ElementPosition::center);
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    EXPECT_EQ(desk.count("press left"), 0u);
}

TEST(ClickOn, WithoutGroundingNothingIsFoundAfterGrowingPauses) {
    Desk desk;
    ClickOnArguments arguments;
    arguments.conceptText = "Press Me";
    arguments.numRetries = 3;
    arguments.retrySleepTimeNano = 10000000;
    auto outcome = clickOn(arguments);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(outcome->messages(), (std::vector<std::string>{"Concept Press Me not found."}));
    using namespace std::chrono_literals;
    EXPECT_EQ(desk.devices.sleepsMs(), (std::vector{10ms, 20ms, 40ms}));
}

} // namespace
} // namespace kv::agent
