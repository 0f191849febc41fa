/*
 * Drives element moves, clicks and concept clicks against a fake accessibility tree and fake input
 * devices, then checks the outcome together with the recorded pointer and wheel events. Small
 * fixtures turn JSON trees into elements. Two of them also listen for wheel events and recompute
 * the row frames, so the code under test reads new positions after each notch as it would from a
 * scrolling application. The screen manager is shared between moves, so it is reset around each
 * fixture's life. Table-driven tests name their cases, and the name appears in the failure text.
 */
#include "agent/Control/ElementMotion.h"
#include "agent/Control/OffscreenScroll.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/ControlGrounding.h"
#include "agent/Perception/ScreenManager.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "llm/Log.h"
#include "platform/accessibility/ScrollToVisibleAction.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

// A front window (0, 0, 800, 600) holding a list with a visible row and a row below the window.
constexpr const char* kMotionTree = R"({"apps": [{"pid": 100, "root": {"id": "app",
  "attributes": {"AXRole": "AXApplication", "AXFocusedWindow": {"node": "win"}},
  "children": [{"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow"},
    "children": [{"id": "list", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXList"},
      "children": [
        {"id": "visible", "frame": [10, 100, 200, 20], "attributes": {"AXRole": "AXRow"}, "actions": ["AXPress"]},
        {"id": "below", "frame": [10, 900, 200, 20], "attributes": {"AXRole": "AXRow"}},
        {"id": "frameless", "attributes": {"AXRole": "AXRow"}}]}]}]}}]})";

// A desktop whose tree never reacts to input: wheel events are recorded, but no frame changes.
// Tests that need content to scroll use the fixtures further down.
struct Desk {
    testing::FakeEnvironment devices;
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;
    Desk() {
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
            std::move(*platform::FakeAccessibilityBackend::fromJson(kMotionTree)));
        devices->accessibility = fake;
        // The pid matches the one in the tree, which ties the running application to its
        // accessibility root and through it to the focused window.
        devices.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});
        // Moves compare screens through one shared manager. Without a reset here and in the
        // destructor, what an earlier test left there could decide whether a wheel loop sees a
        // change.
        sharedScreenManager().reset();
    }
    ~Desk() { sharedScreenManager().reset(); }
    UIElement element(const char* id) const { return UIElement(devices.environment, fake->node(id)); }
    // Counts events whose whole text equals the argument, so "press left" does not match a longer
    // text that merely contains it.
    size_t count(const std::string& text) const {
        auto events = devices.input->eventTexts();
        return size_t(std::count(events.begin(), events.end(), text));
    }
};

// With no frame to aim at, the move first tries to bring the row into view. The row has no scroll
// area around it, so that attempt sends no input and the move ends with the frame message alone.
TEST(MoveToElem, ElementWithoutFrameFailsAtOnce) {
    Desk desk;
    auto outcome = moveToElem(desk.element("frameless"));
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(outcome->messages(),
              (std::vector<std::string>{"Cannot move to element because it has no frame."}));
    EXPECT_TRUE(desk.devices.input->events().empty());
}

TEST(MoveToElem, VisibleElementIsReachedWithoutScrolling) {
    Desk desk;
    auto outcome = moveToElem(desk.element("visible"));
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(outcome->returnValueType(), "CGPoint");
    // The row's frame starts at (10, 100) and is 200 by 20, so its centre is (10 + 100, 100 + 10).
    EXPECT_EQ(desk.devices.input->pointerPosition().value(), (Point{110, 110}));
    EXPECT_EQ(desk.count("wheel down") + desk.count("wheel up"), 0u);
}

// A move hit-tests its point before the pointer goes there and once it arrived; a hit test made at
// the same pixel while nothing moved since (the grounding's at the pointer, the covered check's when
// the pointer is already there) answers instead.
TEST(MoveToElem, HitTestsAreMadeAgainOnlyWhereThePointerMoved) {
    struct Case {
        const char* name;
        Point pointer;                    // where the pointer is when the move starts
        std::optional<const char*> hitAt; // the grounding's hit test at (110, 110), naming this
        std::size_t hitTests;
    };
    // Away from the target, the visibility check makes one hit test; the pointer's motion discards
    // it and the covered check makes a second. With the pointer already in place, the first result
    // is kept. A result supplied by the caller is dropped when it does not answer for the
    // pointer's position, which is why the last case needs two again. Naming the list in the
    // fourth case still lets the move succeed, because a hit on a container of the row is
    // accepted.
    const Case cases[] = {
        {"the pointer elsewhere: before and after the motion", {400, 400}, std::nullopt, 2},
        {"the pointer already there: the covered check's answers after it", {110, 110}, std::nullopt, 1},
        {"the grounding's hit test at the pointer answers both", {110, 110}, "visible", 0},
        {"the same pixel, not the same point", {110.4, 109.6}, "list", 0},
        {"the pointer moved since the grounding's hit test", {400, 400}, "visible", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desk desk;
        desk.devices.input->setPointer(c.pointer);
        MoveToElemOptions options;
        if (c.hitAt)
            options.pointerHit = HitAt{{110, 110}, desk.element(*c.hitAt)};
        // Building the elements may read the fake as well, so the counters start from zero right
        // before the move.
        desk.fake->resetCounters();
        EXPECT_EQ(moveToElem(desk.element("visible"), options)->result(), OutcomeType::success);
        // Hit tests are asked of the system-wide element, so the live reads on its handle give
        // their number.
        EXPECT_EQ(desk.fake->liveReads(platform::NodeHandle::systemWide()), c.hitTests);
    }
}

// The row's middle is at y = 910 and the 600-point window's at 300, so the first wheel step is
// (300 - 910) * 0.5 = -305, which turns the wheel down. The tree stays as it is, so the screen
// comparison finds no change and ends the loop. The outcome itself is not checked.
TEST(MoveToElem, ElementBelowTheWindowIsScrolledTowardsUntilTheScreenStopsChanging) {
    Desk desk;
    llm::ScopedLogCapture log;
    moveToElem(desk.element("below"));
    EXPECT_GT(desk.count("wheel down"), 0u);
    EXPECT_EQ(desk.count("wheel up"), 0u);
    EXPECT_TRUE(log.contains("no change in screen, stop scrolling."));
}

// A 60-row list in a scroll area (0, 100, 300, 400) of the front window. Rows are 25 points high and
// scroll with the wheel, 50 points per click; rows outside the area report a frame the way the
// toolkits do for rows scrolled out of view (absent, or near INT_MIN).
enum class Hidden { absent, nearIntMin };

// Closes the loop between wheel and tree: each wheel event changes the offset, and the offset
// decides which rows have a usable frame. A move can therefore only learn a hidden row's place by
// scrolling until its frame appears.
struct ScrollingList {
    static constexpr int rows = 60;
    static constexpr double rowHeight = 25, areaTop = 100, areaHeight = 400;
    testing::FakeEnvironment devices;
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;
    Hidden hidden;
    // Points scrolled so far, from 0 at the top to 1100 at the end. Every row frame is derived
    // from it, so a change needs a call to layOut before the tree shows it.
    double offset;
    int wheelUp = 0, wheelDown = 0;

    ScrollingList(Hidden hidden, double offset) : hidden(hidden), offset(offset) {
        std::string rowsJson;
        // Rows are created without frames; the first layOut gives them theirs.
        for (int i = 0; i < rows; ++i)
            rowsJson += std::string(i ? "," : "") + R"({"id": "r)" + std::to_string(i) +
                        R"(", "attributes": {"AXRole": "AXRow"}})";
        const std::string tree = R"({"apps": [{"pid": 100, "root": {"id": "app",
          "attributes": {"AXRole": "AXApplication", "AXFocusedWindow": {"node": "win"}},
          "children": [{"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow"},
            "children": [{"id": "scroll", "frame": [0, 100, 300, 400], "attributes": {"AXRole": "AXScrollArea"},
              "children": [{"id": "list", "attributes": {"AXRole": "AXList"}, "children": [)" +
                                 rowsJson + "]}]}]}]}}]}";
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
            std::move(*platform::FakeAccessibilityBackend::fromJson(tree)));
        devices->accessibility = fake;
        devices.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});
        sharedScreenManager().reset();
        layOut();
        // The handler keeps a pointer to this object, so the fixture has to stay where it was
        // constructed. A copy would leave the handler scrolling the original.
        devices.input->setOnEvent([this](size_t) {
            const auto events = devices.input->events();
            const auto& last = events.back();
            // Pointer motion and presses arrive here too and must not scroll the list.
            if (last.kind != platform::InputEvent::Kind::wheel)
                return;
            // Sixty rows of 25 points are 1500 points of content; less the 400 shown, that leaves
            // 1100 to scroll.
            const double most = rows * rowHeight - areaHeight;
            if (last.direction == platform::WheelDirection::down) {
                ++wheelDown;
                // The constructor's parameter has the same name and hides the member, so the
                // member has to be reached through this.
                this->offset = std::min(most, this->offset + 50);
            } else {
                ++wheelUp;
                this->offset = std::max(0.0, this->offset - 50);
            }
            // The tree has to show the new positions before the move reads the row again, or it
            // would take the list for one that does not scroll.
            layOut();
        });
    }
    ~ScrollingList() { sharedScreenManager().reset(); }
    // The frame the row really has at the present offset, even while the tree reports it as absent
    // or absurd. The tests compare the pointer with this one.
    Rect rowFrame(int i) const { return {10, areaTop + i * rowHeight - offset, 260, rowHeight}; }
    void layOut() {
        for (int i = 0; i < rows; ++i) {
            const std::string id = "r" + std::to_string(i);
            const Rect frame = rowFrame(i);
            // A row counts as shown while its middle is strictly inside the area. At offset 0, row
            // 15 has its middle at 487.5 and is shown; row 16, at 512.5, is hidden although its
            // upper edge is exactly on the border.
            if (frame.midY() > areaTop && frame.midY() < areaTop + areaHeight)
                fake->set(id, "AXFrame", platform::AxValue(frame));
            else if (hidden == Hidden::nearIntMin)
                fake->set(id, "AXFrame", platform::AxValue(Rect{-2147483620, -2147483620, 260, 25}));
            else
                fake->fail(id, "AXFrame", platform::AxError::noValue);
        }
    }
    UIElement row(int i) const {
        return UIElement(fake, devices.environment, fake->node("r" + std::to_string(i)));
    }
};

// The starting frame says nothing about the direction: a row above and a row below are both
// absent, or both near INT_MIN. The move has to work out which way to turn the wheel from
// something other than the row's own frame.
TEST(MoveToElem, RowScrolledOutOfItsListIsScrolledIntoViewAndReached) {
    struct Case {
        const char* name;
        Hidden hidden;
        double offset;
        int row;
        bool down; // the wheel turns down (rows below come into view)
    };
    // Row 45 has its middle at 1237.5 and shows once the offset passes 737.5, so after 15 notches
    // (750). Row 3, from offset 1100, needs 21 notches up to reach 50, where its middle is 137.5.
    // The last row shows only at the very end: its middle is 1587.5 - 1100 = 487.5, and one notch
    // earlier it is still hidden.
    const Case cases[] = {
        {"absent frame, row below", Hidden::absent, 0, 45, true},
        {"frame near INT_MIN, row below", Hidden::nearIntMin, 0, 45, true},
        {"frame near INT_MIN, row above", Hidden::nearIntMin, 1100, 3, false},
        {"absent frame, last row", Hidden::absent, 0, 59, true},
    };
    for (const auto& c : cases) {
        ScrollingList list(c.hidden, c.offset);
        auto outcome = moveToElem(list.row(c.row));
        ASSERT_EQ(outcome->result(), OutcomeType::success) << c.name;
        // Computed after the move, from the offset the wheel left behind, since the row has
        // travelled since the start.
        const Rect frame = list.rowFrame(c.row);
        EXPECT_GT(frame.midY(), ScrollingList::areaTop) << c.name;
        EXPECT_LT(frame.midY(), ScrollingList::areaTop + ScrollingList::areaHeight) << c.name;
        EXPECT_EQ(list.devices.input->pointerPosition().value(), frame.center()) << c.name;
        EXPECT_GT(c.down ? list.wheelDown : list.wheelUp, 0) << c.name;
        // A single notch the wrong way fails the case, so a search that tries both directions
        // would not pass.
        EXPECT_EQ(c.down ? list.wheelUp : list.wheelDown, 0) << c.name;
    }
}

// A frame that exists but is absurd has to be treated like a missing one. If it were taken at its
// word, the wheel loop would try to close a distance of some two billion points.
TEST(MoveToElem, AbsurdFrameOutsideAnyScrollAreaFailsWithoutInput) {
    Desk desk;
    desk.fake->set("frameless", "AXFrame", platform::AxValue(Rect{-2147483620, -2147483620, 260, 25}));
    auto outcome = moveToElem(desk.element("frameless"));
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(outcome->messages(),
              (std::vector<std::string>{"Cannot move to element because it has no frame."}));
    EXPECT_TRUE(desk.devices.input->events().empty());
}

// The first message is copied from the move's outcome and the second is added by clickElem itself,
// so the repetition is part of the expected result.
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
    // A double click is recorded as two separate presses of the left button.
    EXPECT_EQ(desk.count("press left"), 2u);
}

TEST(ClickElem, UserTakeoverComesBackAsCanceledAndNeverClicks) {
    Desk desk;
    // Putting the pointer somewhere else while the motion is under way plays the part of the
    // user's hand. The motion reports canceled, and clickElem returns that before it gets to the
    // click, without turning it into a failure.
    desk.devices.input->setOnEvent([&](size_t n) {
        if (n == 2)
            desk.devices.input->setPointer({300, 20});
    });
    auto outcome = clickElem(desk.element("visible"), false, ClickType::left, ElementPosition::center);
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    EXPECT_EQ(desk.count("press left"), 0u);
}

// A main window with "Apply" and a modal dialog "Confirm" over part of it; a popup covers the left
// third of the dialog's own "Apply".
constexpr const char* kModalTree = R"({"apps": [{"pid": 100, "root": {"id": "app",
  "attributes": {"AXRole": "AXApplication", "AXFocusedWindow": {"node": "dialog"}},
  "children": [
    {"id": "main", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow", "AXTitle": "Main"},
     "children": [{"id": "mainApply", "frame": [500, 500, 200, 30],
                   "attributes": {"AXRole": "AXButton", "AXTitle": "Apply", "AXWindow": {"node": "main"}}}]},
    {"id": "dialog", "frame": [100, 100, 400, 200],
     "attributes": {"AXRole": "AXWindow", "AXTitle": "Confirm", "AXModal": true},
     "children": [
       {"id": "dialogApply", "frame": [200, 200, 120, 30],
        "attributes": {"AXRole": "AXButton", "AXTitle": "Apply", "AXWindow": {"node": "dialog"}}},
       {"id": "popup", "frame": [200, 200, 40, 30], "attributes": {"AXRole": "AXGroup"}}]}]}}],
  "hitTest": [{"rect": [200, 200, 40, 30], "node": "popup"},
              {"rect": [240, 200, 80, 30], "node": "dialogApply"},
              {"rect": [100, 100, 400, 200], "node": "dialog"},
              {"rect": [500, 500, 200, 30], "node": "mainApply"}]})";

// Two windows of one application, with a fixed table of which node answers a hit test in which
// rectangle. The focused window is the dialog, whether or not it is modal.
struct ModalDesk {
    testing::FakeEnvironment devices;
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;
    ModalDesk() {
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
            std::move(*platform::FakeAccessibilityBackend::fromJson(kModalTree)));
        devices->accessibility = fake;
        // The modal check starts from the front application and gives up without one, so the main
        // window's button would not be refused if no application were listed here.
        devices.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});
        sharedScreenManager().reset();
    }
    ~ModalDesk() { sharedScreenManager().reset(); }
    UIElement element(const char* id) const { return UIElement(fake, devices.environment, fake->node(id)); }
    size_t presses() const {
        auto events = devices.input->eventTexts();
        return size_t(std::count(events.begin(), events.end(), "press left"));
    }
};

// A click is made only where it reaches its element: never behind a modal window, never where the
// point the pointer went to is covered by something else.
TEST(ClickElem, ClicksOnlyWhereThePressReachesTheElement) {
    struct Case {
        const char* name;
        const char* element;
        ElementPosition position;
        bool modal;
        OutcomeType expected;
        std::string messagePart;
    };
    // The dialog button's centre is (260, 215), right of the popup's edge at x = 240, so the hit
    // test names the button. Its left side lies under the popup, a sibling that neither contains
    // the button nor lies inside it. The main window's button has its centre at (600, 515),
    // outside the dialog, so only the modal flag can refuse it.
    const Case cases[] = {
        {"the dialog's button, at its uncovered centre", "dialogApply", ElementPosition::center, true,
         OutcomeType::success, "Click on element succeeded."},
        {"the point on the left lies under a popup", "dialogApply", ElementPosition::middleLeft, true,
         OutcomeType::failure, "it is covered, so a click would not reach it"},
        {"the main window's button behind the modal dialog", "mainApply", ElementPosition::center, true,
         OutcomeType::failure, "lies behind the modal window"},
        {"the same button once the dialog is not modal", "mainApply", ElementPosition::center, false,
         OutcomeType::success, "Click on element succeeded."},
    };
    for (const auto& c : cases) {
        ModalDesk desk;
        // Replaces the value from the tree, so that the last two cases differ in nothing but the
        // flag.
        desk.fake->set("dialog", "AXModal", platform::AxValue(c.modal));
        auto outcome = clickElem(desk.element(c.element), false, ClickType::left, c.position);
        EXPECT_EQ(outcome->result(), c.expected) << c.name;
        const auto messages = outcome->messages();
        // The wanted text need not come first: a successful click is preceded by the message of
        // the move.
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.find(c.messagePart) != std::string::npos;
        })) << c.name;
        // Checks the input as well as the report: one press on success, and none at all when the
        // outcome says the click was refused.
        EXPECT_EQ(desk.presses(), c.expected == OutcomeType::success ? 1u : 0u) << c.name;
    }
}

// The desk is given no grounding, so each search comes back empty. The final message is added
// once, after the loop, and not once for each of the three attempts.
TEST(ClickOn, WithoutGroundingNothingIsFoundAfterGrowingPauses) {
    Desk desk;
    ClickOnArguments arguments;
    arguments.conceptText = "Press Me";
    arguments.numRetries = 3;
    arguments.retrySleepTimeNano = 10000000;
    auto outcome = clickOn(*desk.devices, arguments);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(outcome->messages(), (std::vector<std::string>{"Concept Press Me not found."}));
    using namespace std::chrono_literals;
    // The pause comes before each attempt, the first included, and doubles after it: 10,000,000 ns
    // is 10 ms, then 20 and 40. No pause follows the last failure.
    EXPECT_EQ(desk.devices.sleepsMs(), (std::vector{10ms, 20ms, 40ms}));
}

// Finds the list as the anchor from its given search on (a search before it failed, as one whose read
// got no answer does), and the visible row as the concept whatever the anchor.
class LateAnchorGrounding final : public ControlGrounding {
public:
    // Keeps a reference to the desk, which must outlive every search made through this object.
    LateAnchorGrounding(const Desk& desk, int anchorFoundOnSearch)
        : desk_(desk), anchorFoundOnSearch_(anchorFoundOnSearch) {}
    std::optional<std::vector<UIElement>> getElementsForConcept(const AgentEnvironment&,
                                                                const ConceptQuery& query) override {
        // Tells the two kinds of search apart by their text, so this must stay equal to the anchor
        // concept the test passes. The counter goes up before it is compared: with 2, the first
        // search fails and the second succeeds.
        if (query.conceptText == "List")
            return ++anchorSearches_ >= anchorFoundOnSearch_
                       ? std::optional(std::vector{desk_.element("list")})
                       : std::nullopt;
        // Once set, the flag stays set, so one concept search without an anchor is remembered even
        // if later ones have it.
        searchedWithoutAnchor = searchedWithoutAnchor || !query.anchorElem;
        // The row is offered even when the anchor is missing. A click that dropped its relation
        // would thus succeed, and the test would notice.
        return std::vector{desk_.element("visible")};
    }
    bool searchedWithoutAnchor = false;

private:
    const Desk& desk_;
    int anchorFoundOnSearch_;
    int anchorSearches_ = 0;
};

// While the anchor is missing, an attempt ends before the concept is searched for. In the first
// case, attempt 1 finds no anchor, and attempt 2 finds both and moves. In the second, 99 lies
// beyond the three attempts, so the concept is never asked for and the message names the anchor.
TEST(ClickOn, TheRelationIsNeverDroppedForAnAnchorNotFoundYet) {
    struct Case {
        const char* name;
        int anchorFoundOnSearch;
        OutcomeType expected;
        std::vector<std::string> failureMessages; // what a failed click says
    };
    const Case cases[] = {
        {"the anchor is found by the second attempt", 2, OutcomeType::success, {}},
        {"the anchor is never found", 99, OutcomeType::failure, {"Anchor List not found."}},
    };
    for (const auto& c : cases) {
        Desk desk;
        auto grounding = std::make_shared<LateAnchorGrounding>(desk, c.anchorFoundOnSearch);
        desk.devices->controlGrounding = grounding;
        ClickOnArguments arguments;
        arguments.conceptText = "Row";
        arguments.spatialRelation = "below";
        arguments.anchorConcept = "List";
        arguments.moveOnly = true;
        arguments.numRetries = 3;
        auto outcome = clickOn(*desk.devices, arguments);
        EXPECT_EQ(outcome->result(), c.expected) << c.name;
        // A successful move carries messages of its own, which this test leaves unchecked.
        if (c.expected == OutcomeType::failure) {
            EXPECT_EQ(outcome->messages(), c.failureMessages) << c.name;
        }
        EXPECT_FALSE(grounding->searchedWithoutAnchor) << c.name;
    }
}

} // namespace
} // namespace kv::agent

namespace kv::agent {
namespace {

// A page's scrolling box as the web engine reports it: a group (60, 100, 300, 160) whose ten rows of
// 40 points keep the frames they would have unscrolled, so rows below the box overflow it and lie
// over the Submit button under the box. A wheel notch scrolls the box by 50 points (when it scrolls).
struct ScrollingBox {
    // The box shows y from 100 to 260, four rows of its ten.
    static constexpr double top = 100, height = 160, rowHeight = 40;
    testing::FakeEnvironment devices;
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;
    double offset = 0;
    // When false, wheel events are still recorded and counted but move nothing, like a box that
    // ignores the wheel.
    bool scrolls = true;

    // With `scrollable`, the rows take the request to scroll them into view (what the request does is
    // the test's to say, through the fake's action handlers).
    explicit ScrollingBox(bool scrollable = false) {
        // Only rows that list the scroll action can be asked to scroll themselves into view.
        // Without it, a move has nothing but the wheel.
        const std::string actions =
            scrollable ? R"(["AXPress", ")" + std::string(platform::kScrollToVisibleAction) + R"("])"
                       : R"(["AXPress"])";
        std::string rows;
        for (int i = 0; i < 10; ++i)
            rows += std::string(i ? "," : "") + R"({"id": "item)" + std::to_string(i) +
                    R"(", "attributes": {"AXRole": "AXGroup"}, "children": [{"id": "b)" + std::to_string(i) +
                    R"(", "attributes": {"AXRole": "AXButton", "AXTitle": "Row"}, "actions": )" + actions +
                    "}]}";
        const std::string tree = R"({"apps": [{"pid": 100, "root": {"id": "app",
          "attributes": {"AXRole": "AXApplication", "AXFocusedWindow": {"node": "win"}},
          "children": [{"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow"},
            "children": [{"id": "page", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWebArea"},
              "children": [{"id": "box", "frame": [60, 100, 300, 160], "attributes": {"AXRole": "AXGroup"},
                            "children": [)" +
                                 rows + R"(]},
                {"id": "submit", "frame": [60, 268, 300, 36], "attributes": {"AXRole": "AXButton", "AXTitle": "Submit"},
                 "actions": ["AXPress"]}]}]}]}}]})";
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
            std::move(*platform::FakeAccessibilityBackend::fromJson(tree)));
        devices->accessibility = fake;
        devices.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});
        sharedScreenManager().reset();
        layOut();
        devices.input->setOnEvent([this](size_t) {
            const auto events = devices.input->events();
            if (!scrolls || events.back().kind != platform::InputEvent::Kind::wheel)
                return;
            // Ten rows of 40 points less the 160 shown leave 240 to scroll, so the fifth notch
            // down moves the box by 40 points and not 50.
            const double most = 10 * rowHeight - height;
            offset = events.back().direction == platform::WheelDirection::down ? std::min(most, offset + 50)
                                                                               : std::max(0.0, offset - 50);
            layOut();
        });
    }
    ~ScrollingBox() { sharedScreenManager().reset(); }
    // Never hidden or cut off at the box's edge: at offset 0, row 4 reports y from 260 to 300,
    // across the Submit button that begins at 268.
    Rect rowFrame(int i) const { return {60, top + i * rowHeight - offset, 300, rowHeight}; }
    void layOut() {
        for (int i = 0; i < 10; ++i) {
            // Both the row's wrapper and its button get the new frame. The clip is found from the
            // branch between box and element, so a wrapper left behind would still seem to
            // overflow.
            fake->set("item" + std::to_string(i), "AXFrame", platform::AxValue(rowFrame(i)));
            fake->set("b" + std::to_string(i), "AXFrame", platform::AxValue(rowFrame(i)));
        }
    }
    UIElement row(int i) const {
        return UIElement(fake, devices.environment, fake->node("b" + std::to_string(i)));
    }
    // Each comparison adds 1 or 0, so wheel events in both directions are counted.
    int wheelNotches() const {
        int n = 0;
        for (const auto& e : devices.input->events())
            n += e.kind == platform::InputEvent::Kind::wheel;
        return n;
    }
};

TEST(MoveToElem, RowClippedInsideAScrollingBoxIsScrolledIntoViewOrRefused) {
    struct Case {
        const char* name;
        int row;
        double offset;
        bool scrolls;
        bool reached;
    };
    // At offset 0, row 4 has its middle at 280, below the edge at 260, and one notch brings it to
    // 230. With offset 15 its upper part is visible, but the middle at 265 is still outside, and
    // the middle is what decides. Row 0 at offset 200 has its middle at -80 and needs four notches
    // up. Row 9 ends at 240, with the box scrolled as far as it goes.
    const Case cases[] = {
        {"row shown in the box: no scrolling", 1, 0, true, true},
        {"row below the box, over the button under it", 4, 0, true, true},
        {"last row", 9, 0, true, true},
        {"row above the box", 0, 200, true, true},
        {"row half below the edge", 4, 15, true, true},
        {"a box the wheel does not scroll", 6, 0, false, false},
    };
    for (const auto& c : cases) {
        ScrollingBox box;
        box.offset = c.offset;
        box.scrolls = c.scrolls;
        // The constructor laid the rows out for offset 0, so the frames have to be written again
        // for this case.
        box.layOut();
        // Has to be asked before the move, because afterwards a reached row is in view in every
        // case.
        const bool clippedAtStart = !insideScrollingClip(box.row(c.row), box.rowFrame(c.row).center());
        auto outcome = moveToElem(box.row(c.row));
        const Rect frame = box.rowFrame(c.row);
        if (c.reached) {
            // The leading colons are needed: inside kv::agent, plain testing means the project's
            // own namespace with the fake environment, not GoogleTest's.
            ASSERT_EQ(outcome->result(), OutcomeType::success)
                << c.name << ": " << ::testing::PrintToString(outcome->messages());
            EXPECT_TRUE(insideScrollingClip(box.row(c.row), frame.center())) << c.name;
            EXPECT_EQ(box.devices.input->pointerPosition().value(), frame.center()) << c.name;
            // Works both ways: a clipped row must have cost at least one notch, and a row already
            // in view must have cost none.
            EXPECT_EQ(box.wheelNotches() > 0, clippedAtStart) << c.name;
        } else {
            EXPECT_EQ(outcome->result(), OutcomeType::failure) << c.name;
            ASSERT_FALSE(outcome->messages().empty()) << c.name;
            // Refused as clipped, or as covered once the hit test shows the box clipping it away.
            const std::string why = outcome->messages().back();
            EXPECT_TRUE(why.find("outside the visible part of its scrolling area") != std::string::npos ||
                        why.find("It might be covered") != std::string::npos)
                << why;
            // The pointer never went to where the row would lie unscrolled (the Submit button).
            for (const auto& e : box.devices.input->events())
                if (e.kind == platform::InputEvent::Kind::motion)
                    EXPECT_FALSE(Rect(60, 268, 300, 36).contains(e.point))
                        << c.name << " " << platform::toString(e);
        }
    }
}

// Where the application scrolls an element into view on request, one request does it and the wheel
// stays still; where the request leaves the element out of view, the wheel scrolls it as before.
TEST(MoveToElem, RowClippedInsideAScrollingBoxIsScrolledOnRequestFirst) {
    struct Case {
        const char* name;
        int row;
        bool requestScrolls; // the application scrolls the box when asked
        bool wheeled;
    };
    // For row 6 the handler computes 6 * 40 + 20 - 80 = 180, which puts the row's middle at y =
    // 180, the middle of the box. For row 9 it computes 300, which is cut to 240, and the row's
    // middle ends at 240, still inside.
    const Case cases[] = {
        {"a row below the box, scrolled by the application", 6, true, false},
        {"the last row, scrolled by the application", 9, true, false},
        {"a request that leaves the row where it was: the wheel follows", 6, false, true},
    };
    for (const auto& c : cases) {
        ScrollingBox box(true);
        const std::string id = "b" + std::to_string(c.row);
        // The handler refers to the case and the box of this turn of the loop, and both live until
        // the move is over.
        box.fake->onAction(id, platform::kScrollToVisibleAction, [&](platform::FakeAccessibilityBackend&) {
            if (!c.requestScrolls)
                return;
            // The row's middle to the box's middle, as far as the box scrolls.
            box.offset = std::clamp(c.row * ScrollingBox::rowHeight + ScrollingBox::rowHeight / 2 -
                                        ScrollingBox::height / 2,
                                    0.0, 10 * ScrollingBox::rowHeight - ScrollingBox::height);
            box.layOut();
        });
        auto outcome = moveToElem(box.row(c.row));
        ASSERT_EQ(outcome->result(), OutcomeType::success)
            << c.name << ": " << ::testing::PrintToString(outcome->messages());
        const Rect frame = box.rowFrame(c.row);
        EXPECT_TRUE(insideScrollingClip(box.row(c.row), frame.center())) << c.name;
        EXPECT_EQ(box.devices.input->pointerPosition().value(), frame.center()) << c.name;
        EXPECT_EQ(box.wheelNotches() > 0, c.wheeled) << c.name;
        const auto performed = box.fake->performedActions();
        // Exactly one request in every case: a request that had no effect is not repeated before
        // the wheel takes over.
        EXPECT_EQ(std::count(performed.begin(), performed.end(),
                             std::make_pair(id, std::string(platform::kScrollToVisibleAction))),
                  1)
            << c.name;
    }
}

TEST(ScrollingClip, IsTheBoxThatTheElementsBranchOverflows) {
    ScrollingBox box;
    // Row 5 spans y from 300 to 340, wholly below the box's lower edge, and the answer is the
    // frame of the box and not that of the row.
    EXPECT_EQ(scrollingClip(box.row(5)), (Rect{60, 100, 300, 160}));
    EXPECT_FALSE(scrollingClip(box.row(1))) << "its own branch lies inside the box";
    EXPECT_FALSE(insideScrollingClip(box.row(5), box.rowFrame(5).center()));
    // An element that nothing clips counts as inside, so callers need not treat the absence of a
    // clip as a special case.
    EXPECT_TRUE(insideScrollingClip(box.row(1), box.rowFrame(1).center()));
    const UIElement submit(box.fake, box.devices.environment, box.fake->node("submit"));
    EXPECT_FALSE(scrollingClip(submit)) << "nothing but the page scrolls the button";
}

// A monitor 160 points tall shows only the top of the scrolling box (100..160 of 100..260): the wheel
// that brings a row into the box turns over the part the monitor shows, not over the box's centre
// below the screen's edge.
TEST(MoveToElem, TheWheelTurnsOverThePartOfTheScrollingBoxTheScreenShows) {
    // The whole box has its centre at y = 180, which this monitor does not show. A wheel turned
    // there would lie below the screen's last point at 160.
    ScrollingBox box;
    box.devices.screen->setMonitors(
        {platform::Monitor{"short", Rect(0, 0, 800, 160), Rect(0, 0, 800, 160), true}});
    (void)moveToElem(box.row(6));
    // Wheel events are checked against the last motion recorded before them, which is where the
    // pointer stood when the wheel turned.
    std::optional<Point> pointer;
    bool wheeled = false;
    for (const auto& e : box.devices.input->events()) {
        if (e.kind == platform::InputEvent::Kind::motion)
            pointer = e.point;
        if (e.kind == platform::InputEvent::Kind::wheel) {
            wheeled = true;
            ASSERT_TRUE(pointer);
            EXPECT_TRUE(Rect(60, 100, 300, 60).contains(*pointer)) << platform::toString(*pointer);
        }
    }
    // Without this, a move that never used the wheel would pass, as the loop would have had
    // nothing to check.
    EXPECT_TRUE(wheeled);
}

// A page's menu: the "Targets" entry (a list item, or a box that scrolls what it holds) and, beside
// it, its open flyout list with "Release build". Content a list item does not contain is drawn
// beside it, not clipped by it; a scrolling box does clip what overflows it.
TEST(MoveToElem, AFlyoutBesideItsListItemIsNotClippedByIt) {
    struct Case {
        const char* nativeRole;
        bool clipped;
    };
    const Case cases[] = {{"list item", false}, {"section", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nativeRole);
        // The two trees differ only in the native role of the entry. The entry ends at x = 180,
        // exactly where the flyout begins, so the link lies wholly outside it in both.
        const std::string tree = R"({"apps": [{"pid": 100, "root": {"id": "app",
          "attributes": {"AXRole": "AXApplication", "AXFocusedWindow": {"node": "win"}},
          "children": [{"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow"},
            "children": [{"id": "page", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWebArea"},
              "children": [{"id": "menu", "frame": [20, 40, 160, 90], "attributes": {"AXRole": "AXList"},
                "children": [{"id": "targets", "frame": [20, 70, 160, 30],
                  "attributes": {"AXRole": "AXGroup", "KVNativeRole": ")" +
                                 std::string(c.nativeRole) + R"("},
                  "children": [{"id": "flyout", "frame": [180, 70, 160, 60], "attributes": {"AXRole": "AXList"},
                    "children": [{"id": "release", "frame": [180, 100, 160, 30], "attributes": {"AXRole": "AXGroup"},
                      "children": [{"id": "link", "frame": [180, 100, 160, 30],
                        "attributes": {"AXRole": "AXLink", "AXTitle": "Release build"},
                        "actions": ["AXPress"]}]}]}]}]}]}]}]}}]})";
        testing::FakeEnvironment devices;
        auto fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
            std::move(*platform::FakeAccessibilityBackend::fromJson(tree)));
        devices->accessibility = fake;
        devices.desktop->setApps({platform::RunningApp{100, "Fixture", "fixture", true, false}});
        sharedScreenManager().reset();
        const UIElement link(fake, devices.environment, fake->node("link"));
        EXPECT_EQ(scrollingClip(link).has_value(), c.clipped);
        auto outcome = moveToElem(link);
        // No handler scrolls anything in this tree, so a link that counts as clipped cannot be
        // brought into view and its move has to fail.
        EXPECT_EQ(outcome->result() == OutcomeType::success, !c.clipped)
            << ::testing::PrintToString(outcome->messages());
        if (!c.clipped)
            EXPECT_EQ(devices.input->pointerPosition().value(), (Point{260, 115}));
        // There is no fixture destructor to do this here. The checks in the loop are all of the
        // kind that lets the test continue, so a failed one does not skip the reset.
        sharedScreenManager().reset();
    }
}

// A notebook's tab strip (0, 0, 300, 30) that shows the first tabs only: a tab beyond it, or one the
// toolkit reports without a usable frame, is selected through its tab list, or pressed where the list
// cannot select; a tab in view, an element that is no tab, or a tab that can neither be selected nor
// pressed are left alone.
TEST(SelectTabOutOfItsStrip, SelectsOnlyATabItsStripHides) {
    // Each tab differs from its neighbour in one respect: its place, whether its selection can be
    // set, or whether it can be pressed. The radio button lies out of the strip and can be
    // selected, but it lacks the tab subrole.
    constexpr const char* tree = R"({"apps": [{"pid": 100, "root": {"id": "app",
      "attributes": {"AXRole": "AXApplication", "AXFocusedWindow": {"node": "win"}},
      "children": [{"id": "win", "frame": [0, 0, 800, 600], "attributes": {"AXRole": "AXWindow"},
        "children": [
          {"id": "strip", "frame": [0, 0, 300, 30], "attributes": {"AXRole": "AXTabGroup"}, "children": [
            {"id": "shown", "frame": [10, 0, 80, 30], "settable": ["AXSelected"],
             "attributes": {"AXRole": "AXRadioButton", "AXSubrole": "AXTabButton", "AXSelected": false}},
            {"id": "beyond", "frame": [900, 0, 80, 30], "settable": ["AXSelected"],
             "attributes": {"AXRole": "AXRadioButton", "AXSubrole": "AXTabButton", "AXSelected": false}},
            {"id": "unplaced", "frame": [0, 0, 0, 0], "settable": ["AXSelected"],
             "attributes": {"AXRole": "AXRadioButton", "AXSubrole": "AXTabButton", "AXSelected": false}},
            {"id": "fixed", "frame": [900, 0, 80, 30],
             "attributes": {"AXRole": "AXRadioButton", "AXSubrole": "AXTabButton", "AXSelected": false}},
            {"id": "pressable", "frame": [900, 0, 80, 30], "actions": ["AXPress"],
             "attributes": {"AXRole": "AXRadioButton", "AXSubrole": "AXTabButton", "AXSelected": false}},
            {"id": "pressableShown", "frame": [100, 0, 80, 30], "actions": ["AXPress"],
             "attributes": {"AXRole": "AXRadioButton", "AXSubrole": "AXTabButton", "AXSelected": false}}]},
          {"id": "radio", "frame": [900, 100, 80, 30], "settable": ["AXSelected"],
           "attributes": {"AXRole": "AXRadioButton", "AXSelected": false}}]}]}}]})";
    struct Case {
        const char* id;
        // Stands both for the function's answer and, for tabs that are not pressed, for the
        // selection state expected afterwards.
        bool selected;
        bool pressed = false;
    };
    // The fixed tab is hidden like the one beyond the strip, but it offers neither a settable
    // selection nor a press, so the answer is false. The pressable one is reached by its press
    // alone.
    const Case cases[] = {{"shown", false}, {"beyond", true},          {"unplaced", true},
                          {"fixed", false}, {"pressable", true, true}, {"pressableShown", false},
                          {"radio", false}};
    testing::FakeEnvironment devices;
    auto fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
        std::move(*platform::FakeAccessibilityBackend::fromJson(tree)));
    devices->accessibility = fake;
    for (const auto& c : cases) {
        const UIElement tab(fake, devices.environment, fake->node(c.id));
        // All cases share one fake, and its list of actions keeps growing, so a press shows as
        // growth during this case.
        const auto before = fake->performedActions().size();
        EXPECT_EQ(selectTabOutOfItsStrip(tab), c.selected) << c.id;
        const auto performed = fake->performedActions();
        EXPECT_EQ(performed.size() > before, c.pressed) << c.id;
        if (c.pressed) {
            ASSERT_FALSE(performed.empty());
            EXPECT_EQ(performed.back(), std::make_pair(std::string(c.id), std::string("AXPress"))) << c.id;
            // Nothing in this fake turns a press into a selection, so the recorded action is the
            // only evidence, and the attribute is not looked at.
            continue;
        }
        auto selected = tab.boolAttribute(toAX(Attribute::selected));
        ASSERT_TRUE(selected) << c.id;
        // Reads the state back from the tree, so that neither a claimed selection that never
        // happened nor an unreported one goes unnoticed.
        EXPECT_EQ(*selected, std::optional<bool>(c.selected)) << c.id;
    }
}

} // namespace
} // namespace kv::agent
