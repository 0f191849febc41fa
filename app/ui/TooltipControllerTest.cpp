/*
 * Checks the tooltip's timing without real waiting. run() turns a list of pointer steps into
 * controller calls, moves a manual clock between them and collects the visibility changes, which a
 * table of cases compares with what it expects. Two further tests look at when the published
 * values are set and at the timers left behind.
 */
#include "app/ui/TooltipController.h"
#include "app/ui/fake/ManualTimers.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// What the pointer does, and when (milliseconds after the previous step).
struct Enter {
    std::string text;
    platform::Point anchor;
};
// Leave and Remove carry no data; which alternative the variant holds is enough for run() to pick
// the call.
struct Leave {};
struct Wait {
    std::chrono::milliseconds time;
};
struct Remove {};
using Step = std::variant<Enter, Leave, Wait, Remove>;

// The text is stored with the change, so a case can tell whose tooltip appeared; the defaulted
// equality lets whole vectors be compared.
struct Seen {
    bool visible;
    std::string text;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Runs the steps the way the attach hook reports them (hide(true) then show on entry) and records
// every visibility change with the text shown at that moment.
std::vector<Seen> run(const std::vector<Step>& steps, TooltipController& controller, ManualTimers& timers) {
    std::vector<Seen> seen;
    controller.isVisible.changed().connect([&](bool visible) {
        seen.push_back({visible, controller.text.get()});
    });
    for (const auto& step : steps) {
        if (auto* enter = std::get_if<Enter>(&step)) {
            // This order matters on re-entry: hide(true) cancels a running hide timer before
            // show() arms the new text.
            controller.hide(true);
            controller.show(enter->text, enter->anchor);
        } else if (std::holds_alternative<Leave>(step)) {
            controller.hide(false);
        } else if (auto* wait = std::get_if<Wait>(&step)) {
            timers.advance(wait->time);
        } else {
            // Remove is the one alternative left after the three tests above.
            controller.controlRemoved();
        }
    }
    return seen;
}

TEST(TooltipControllerTest, ShowAndHideFollowThePointerWithTheirDelays) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<Seen> expected;
        bool visibleAtEnd;
    };
    // Waits add up from the first step. In the re-entry cases A shows at 500, the exit at 600 sets
    // the hide for 1100, and the entry at 900 cancels it and sets B for 1400. One case stops at
    // 1200, before B is due; the other reaches 1400, where visibility is set to true again and no
    // second change is expected.
    const Case cases[] = {
        {"resting less than the delay shows nothing",
         {Enter{"A", {}}, Wait{499ms}, Leave{}, Wait{2s}},
         {},
         false},
        {"resting the delay shows the bubble", {Enter{"A", {}}, Wait{500ms}}, {{true, "A"}}, true},
        {"the bubble stays however long the pointer stays", {Enter{"A", {}}, Wait{10s}}, {{true, "A"}}, true},
        {"leaving hides it after the delay",
         {Enter{"A", {}}, Wait{600ms}, Leave{}, Wait{499ms}},
         {{true, "A"}},
         true},
        {"leaving hides it once the delay is over",
         {Enter{"A", {}}, Wait{600ms}, Leave{}, Wait{500ms}},
         {{true, "A"}, {false, "A"}},
         false},
        {"re-entering within the delay keeps it",
         {Enter{"A", {}}, Wait{600ms}, Leave{}, Wait{300ms}, Enter{"B", {}}, Wait{300ms}},
         {{true, "A"}},
         true},
        {"after re-entering the new text replaces the old one",
         {Enter{"A", {}}, Wait{600ms}, Leave{}, Wait{300ms}, Enter{"B", {}}, Wait{500ms}},
         {{true, "A"}},
         true},
        {"crossing two controls quickly shows only the second",
         {Enter{"A", {}}, Wait{200ms}, Leave{}, Enter{"B", {}}, Wait{500ms}},
         {{true, "B"}},
         true},
        {"a removed control takes its bubble at once",
         {Enter{"A", {}}, Wait{600ms}, Remove{}},
         {{true, "A"}, {false, "A"}},
         false},
        {"removal while waiting cancels the show",
         {Enter{"A", {}}, Wait{100ms}, Remove{}, Wait{1s}},
         {},
         false},
    };
    for (const auto& c : cases) {
        // Each case gets its own clock at 0. The controller is declared after the timers and so
        // destroyed before them, which its destructor needs in order to cancel.
        ManualTimers timers;
        TooltipController controller(timers);
        EXPECT_EQ(run(c.steps, controller, timers), c.expected) << c.name;
        EXPECT_EQ(controller.isVisible.get(), c.visibleAtEnd) << c.name;
    }
}

TEST(TooltipControllerTest, TextPositionAndWindowAreSetWhenTheBubbleShows) {
    ManualTimers timers;
    TooltipController controller(timers);
    // Any distinct address can serve as a window key, because the controller stores and publishes
    // it without looking behind it.
    int marker = 0;
    controller.hide(true);
    controller.show("Replay the action", {120, 40}, &marker);
    // show() has merely armed a timer here; the text is published when that timer fires.
    EXPECT_EQ(controller.text.get(), "");
    timers.advance(500ms);
    EXPECT_EQ(controller.text.get(), "Replay the action");
    EXPECT_EQ(controller.position.get(), (platform::Point{120, 40}));
    EXPECT_EQ(controller.window.get(), &marker);
    // Hiding keeps the text and position.
    controller.hide(false);
    timers.advance(500ms);
    EXPECT_FALSE(controller.isVisible.get());
    EXPECT_EQ(controller.text.get(), "Replay the action");
    EXPECT_EQ(controller.position.get(), (platform::Point{120, 40}));
}

TEST(TooltipControllerTest, NoTimerOutlivesAHiddenBubble) {
    ManualTimers timers;
    TooltipController controller(timers);
    controller.hide(true);
    controller.show("A", {});
    // The bubble shows at 500 and a hide check is armed for 1000. Leaving at 600 replaces it with
    // one for 1100, which fires before the clock stops at 1200, so nothing stays pending.
    timers.advance(600ms);
    controller.hide(false);
    timers.advance(600ms);
    EXPECT_EQ(timers.pendingCount(), 0u);
}

} // namespace
} // namespace kv::app
