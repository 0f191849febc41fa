// Keyboard, pointer and screen code against the GTK 3 fixture on the real desktop: typing into an
// entry read back through accessibility, a screenshot of the fixture, change detection of a repainted label,
// and a user takeover during a move.

#include "agent/Control/ElementMotion.h"
#include "agent/Control/Mouse.h"
#include "agent/Control/OffscreenScroll.h"
#include "agent/Control/Typing.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/ScreenManager.h"
#include "agent/Perception/Screenshot.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <thread>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
namespace texts = kv::fixture::texts;

using kv::test::eventually;

// Gives each test its own fixture process, brought to the front. SetUp leaves the fixture null
// when desktop pieces are missing, so every test body starts with KV_REQUIRE_DESKTOP() before it
// touches the fixture.
class ControlDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        // The cancellation flag outlives a single test, and the pointer warp test leaves it set.
        // It is cleared here and again in TearDown so that no run starts out cancelled.
        testing::runCancellationForTest() = false;
        fixture = testing::startFixtureInFront(window);
        ASSERT_TRUE(fixture);
    }
    void TearDown() override { testing::runCancellationForTest() = false; }

    // Returns the first match when several elements fit, and nullopt when none does. Callers
    // assert on the result before using it.
    std::optional<UIElement> find(Role role, const std::string& description) {
        Kevolax::GetElementsArguments args;
        args.elementRoles = {role};
        args.elemOverallDescription = description;
        auto found = Kevolax::getElementArray(testing::linuxTestEnvironment(), args);
        if (found.empty())
            return std::nullopt;
        return found.front();
    }

    std::unique_ptr<kv::test::FixtureProcess> fixture;
    // Filled in by startFixtureInFront(), and later used to ask X11 for the window's frame.
    unsigned long window = 0;
};

TEST_F(ControlDesktopTest, TypesHiWithAnAccentIntoTheEntry) {
    KV_REQUIRE_DESKTOP();
    auto entry = find(Role::textField, texts::typeHere);
    ASSERT_TRUE(entry);
    // The click gives the entry the keyboard focus, without which the typed keys would go
    // elsewhere.
    ASSERT_TRUE(clickElem(*entry, false, ClickType::left, ElementPosition::center)->result() ==
                OutcomeType::success);
    auto outcome = typeKeyboard(testing::linuxTestEnvironment(), "Hi! \u00E9", false, 20000000);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    // The text is confirmed twice: by the fixture's own event, and then through accessibility,
    // which is polled because it may catch up later than the widget.
    EXPECT_TRUE(
        fixture->waitForEvent({{"event", "text"}, {"widget", texts::typeHere}, {"text", "Hi! \u00E9"}}));
    EXPECT_TRUE(eventually([&] { return entry->value() == std::optional<std::string>("Hi! \u00E9"); }));
}

TEST_F(ControlDesktopTest, ScreenshotShowsTheFixtureAndChangesAreLocated) {
    KV_REQUIRE_DESKTOP();
    auto frame = kv::test::x11WindowFrame(window);
    ASSERT_TRUE(frame);
    auto image = Screenshot::screenshotFull(testing::linuxTestEnvironment(), false);
    ASSERT_FALSE(image.isEmpty());
    // The fixture's window is not one flat colour.
    const int cx = frame->x + frame->width / 2, cy = frame->y + frame->height / 2;
    // Samples every third pixel across the middle two thirds of the window and stops at the first
    // one that differs from the centre. For a width of 300, dx runs from -100 up to, but not
    // including, 100.
    bool varied = false;
    for (int dy = -frame->height / 3; dy < frame->height / 3 && !varied; dy += 3)
        for (int dx = -frame->width / 3; dx < frame->width / 3 && !varied; dx += 3)
            varied = image.pixel(cx + dx, cy + dy) != image.pixel(cx, cy);
    EXPECT_TRUE(varied);

    auto status = find(Role::staticText, texts::statusInitial);
    auto button = find(Role::button, texts::pressMe);
    ASSERT_TRUE(status && button);
    ScreenManager manager;
    // This first check gives the manager the picture that the second check is compared with, so it
    // must come before the press that changes the label.
    manager.checkScreenChange(testing::linuxTestEnvironment());
    ASSERT_TRUE(button->performAction(Action::press));
    ASSERT_TRUE(fixture->waitForEvent({{"event", "label"}, {"widget", texts::statusWidget}}));
    // The event says that the label's text changed, not that the new text is already painted on
    // the screen. The pause leaves time for the repaint before the next capture.
    std::this_thread::sleep_for(300ms);
    manager.checkScreenChange(testing::linuxTestEnvironment());
    ASSERT_TRUE(manager.changed());
    auto changed = manager.changedFrame();
    auto label = status->frame();
    ASSERT_TRUE(changed && label);
    // The negative inset grows the changed area by 25 on each side, since only some of the label's
    // pixels may differ. With a changed area spanning x 210 to 300, a label centred at x 200 still
    // passes, because the grown area starts at 185.
    EXPECT_TRUE(changed->insetBy(-25, -25).contains(label->center()));
}

// Row 150 of the 200-row list lies far below the visible rows, and GTK 3 reports its frame at an absurd
// place (or not at all): the move scrolls the list until the row shows, then clicks it.
TEST_F(ControlDesktopTest, ClickingARowScrolledOutOfViewScrollsItInAndClicksIt) {
    KV_REQUIRE_DESKTOP();
    auto list = find(Role::list, texts::listWidget);
    // When the list is not found by its description, it is searched for breadth first from the
    // focused window, as an AXList with exactly rowCount children. Elements with that many
    // children or more are not descended into, which keeps long rows of siblings out of the queue,
    // and the limit of 5000 visits bounds the search.
    if (!list) {
        auto window = Kevolax::getFocusedWindowElement(testing::linuxTestEnvironment());
        ASSERT_TRUE(window);
        std::deque<UIElement> queue{*window};
        for (int visited = 0; !queue.empty() && !list && visited < 5000; ++visited) {
            UIElement candidate = queue.front();
            queue.pop_front();
            auto children = candidate.children();
            if (candidate.role() == std::optional<std::string>("AXList") &&
                children.size() == size_t(texts::rowCount))
                list = candidate;
            else if (children.size() < size_t(texts::rowCount))
                queue.insert(queue.end(), children.begin(), children.end());
        }
    }
    ASSERT_TRUE(list);
    const auto rows = list->children();
    ASSERT_EQ(rows.size(), size_t(texts::rowCount));
    // The index counts from 0 while the fixture's events count rows from 1, so rows[149] is the
    // row reported as 150.
    const UIElement row = rows[149];
    auto before = row.frame();
    // The precondition holds if the row has no frame, lies off the monitors, or reaches outside y
    // 0 to 800. Only a frame that passes all these tests counts as already visible and stops the
    // test, since the click would then prove nothing about scrolling.
    ASSERT_FALSE(before && isOnScreen(*before, currentMonitors(testing::linuxTestEnvironment())) &&
                 before->minY() > 0 && before->maxY() < 800)
        << "row 150 should start out of view: " << platform::toString(before);

    auto outcome = clickElem(row, false, ClickType::left, ElementPosition::center);
    ASSERT_EQ(outcome->result(), OutcomeType::success);
    // Whichever of the row's answers to the click comes first.
    EXPECT_TRUE(kv::test::eventually(
        [&] {
            return !fixture->eventsMatching({{"event", "row-selected"}, {"row", 150}}).empty() ||
                   !fixture->eventsMatching({{"event", "row-activated"}, {"row", 150}}).empty() ||
                   !fixture->eventsMatching({{"event", "button-press"}, {"widget", "Row 150"}}).empty();
        },
        10s));
    // A selected row 1 would mean that the click landed on a different row than the one asked for.
    EXPECT_TRUE(fixture->eventsMatching({{"event", "row-selected"}, {"row", 1}}).empty());
    // The frame is read again from the same element, because the one taken before the click
    // describes the position before scrolling.
    auto after = row.frame();
    ASSERT_TRUE(after);
    EXPECT_TRUE(isOnScreen(*after, currentMonitors(testing::linuxTestEnvironment())))
        << platform::toString(after);
}

// The system clock, except that the first pause after the pointer left x = 100 is where a hand
// takes the pointer: another X client warps it away. Inside the pause, the warp lands during the
// move however loaded the machine is.
class WarpDuringPauseClock final : public platform::Clock {
public:
    explicit WarpDuringPauseClock(std::shared_ptr<platform::InputSink> input) : input_(std::move(input)) {}
    TimePoint now() const override { return platform::systemClock().now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return platform::systemClock().wallNow();
    }
    bool sleepFor(Duration d, const platform::CancellationToken& token) override {
        const auto pointer = input_->pointerPosition();
        // The move starts at x = 100, so a pause before the pointer has advanced does not trigger
        // the warp, while one at x = 101 does. The warped_ flag limits it to a single time,
        // leaving later pauses as plain sleeps.
        if (!warped_ && pointer && pointer->x > 100) {
            // A separate display connection makes the warp come from another client. With no
            // source window and the root as destination, 100, 600 are absolute coordinates, and
            // XSync waits until the server has handled the warp, so it is in effect before the
            // sleep begins.
            Display* display = XOpenDisplay(nullptr);
            XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 100, 600);
            XSync(display, False);
            XCloseDisplay(display);
            warped_ = true;
        }
        return platform::systemClock().sleepFor(d, token);
    }
    bool warped() const { return warped_; }

private:
    std::shared_ptr<platform::InputSink> input_;
    bool warped_ = false;
};

TEST_F(ControlDesktopTest, PointerWarpDuringAnAnimatedMoveCancelsTheRun) {
    KV_REQUIRE_DESKTOP();
    // The test builds its own environment object, so that replacing the clock does not reach the
    // environment the other tests use. The clock watches the same input sink that the move drives.
    auto environment = std::make_shared<AgentEnvironment>(testing::linuxTestEnvironment());
    auto clock = std::make_shared<WarpDuringPauseClock>(environment->input);
    environment->clock = clock;
    ASSERT_TRUE(environment->input->moveTo({100, 100}));
    // The clock fires on any pause with x above 100, so the pointer must have arrived at the start
    // first. Otherwise a position left over from earlier could use up the single warp too soon.
    ASSERT_TRUE(eventually([&] {
        return environment->input->pointerPosition() == platform::Point{100, 100};
    }));
    // A long way in small steps.
    const OutcomeType result = slowlyMoveMouseTo(*environment, {1200, 100});
    // Checked before the result: without a warp, the outcome would say nothing about how a
    // takeover is handled.
    ASSERT_TRUE(clock->warped()) << "the move never paused on its way";
    EXPECT_EQ(result, OutcomeType::canceled);
    // The takeover must reach the run's shared cancellation flag too, not just the return value of
    // this one move.
    EXPECT_TRUE(testing::runCancellationForTest().load());
}

// With the modal dialog "Confirm" open over the main window, a click meant for the main window's
// "Apply" would be swallowed by the dialog: it fails, saying why, and presses nothing. Clicking on
// the concept "Apply" presses the dialog's own button.
TEST_F(ControlDesktopTest, AClickBehindAModalDialogFailsAndTheDialogsButtonIsClicked) {
    KV_REQUIRE_DESKTOP();
    // Looked up before the dialog opens, while the main window's button is the one to be found.
    // The dialog has a button with the same text.
    auto mainApply = find(Role::button, texts::applyButton);
    auto showModal = find(Role::button, texts::showModal);
    ASSERT_TRUE(mainApply && showModal);
    // The dialog is opened through the accessibility action rather than the pointer, because a
    // real click could log a button-press event, and the check further down expects none from any
    // widget.
    ASSERT_TRUE(showModal->performAction(Action::press));
    ASSERT_TRUE(fixture->waitForEvent({{"event", "dialog"}, {"widget", texts::modalWidget}}));
    // The dialog's event can arrive before accessibility reports it as the focused window, so the
    // test waits for the title to match before clicking.
    ASSERT_TRUE(eventually([] {
        auto focused = Kevolax::getFocusedWindowElement(testing::linuxTestEnvironment());
        return focused && focused->title() == texts::modalWidget;
    }));

    auto blocked = clickElem(*mainApply, false, ClickType::left, ElementPosition::center);
    EXPECT_EQ(blocked->result(), OutcomeType::failure);
    const auto messages = blocked->messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.find("modal") != std::string::npos;
    })) << (messages.empty() ? std::string("no message") : messages.back());
    EXPECT_TRUE(fixture->eventsMatching({{"event", "button-press"}}).empty());

    // This time the target is given as text instead of an element, so the choice between the two
    // equally named buttons is left to clickOn().
    ClickOnArguments arguments;
    arguments.conceptText = texts::applyButton;
    auto clicked = clickOn(testing::linuxTestEnvironment(), arguments);
    EXPECT_EQ(clicked->result(), OutcomeType::success);
    // The two buttons are told apart by their events: the dialog's answers with a "response" that
    // names the dialog, while the main window's would log a "click" under its own name.
    EXPECT_TRUE(fixture->waitForEvent(
        {{"event", "response"}, {"widget", texts::modalWidget}, {"response", texts::applyButton}}));
    EXPECT_TRUE(fixture->eventsMatching({{"event", "click"}, {"widget", texts::applyButton}}).empty())
        << "the main window's Apply was clicked";
}

} // namespace
} // namespace kv::agent
