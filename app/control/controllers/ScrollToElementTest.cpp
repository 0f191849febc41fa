/*
 * Runs scrollToElement against a simulated page: wheel events recorded by the fake sink change a
 * scroll offset, and the offset is written back as the target's frame in the fake accessibility
 * backend, where the next measurement finds it. Hooks on notches and on the clock's pauses let a
 * case delay the page, move the pointer, lose the element or shift the page at a chosen moment. A
 * table compares outcome, messages and returned frame; a second one checks the cap in scrollStep.
 */
#include "app/control/controllers/ScrollToElement.h"

#include "agent/Core/AgentEnvironment.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "platform/core/fake/FakeClock.h"
#include "platform/input/fake/FakeInputSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv::app {
namespace {

using agent::OutcomeType;

constexpr const char* scrollPageJson = R"({
  "apps": [{"pid": 7, "root": {"id": "window", "frame": [0, 0, 1000, 800], "attributes": {"AXRole": "AXWindow"},
    "children": [{"id": "web", "frame": [0, 100, 1000, 700], "attributes": {"AXRole": "AXWebArea"}, "children": [
      {"id": "column", "frame": [0, 100, 1000, 700], "attributes": {"AXRole": "AXGroup"}},
      {"id": "target", "frame": [100, 100, 200, 40], "actions": ["AXPress"],
       "attributes": {"AXRole": "AXButton", "AXTitle": "Far away"}}
    ]}]}}]
})";

// A page that the wheel scrolls by 50 pixels a notch between 0 and maxScroll; the target sits at
// pageY in the page, the visible area starts at y = 100 on the screen.
struct ScrollPage {
    // Declared before environment, whose initializer reads it; members are initialized in order of
    // declaration.
    std::shared_ptr<platform::FakeAccessibilityBackend> backend =
        std::shared_ptr<platform::FakeAccessibilityBackend>(
            platform::FakeAccessibilityBackend::fromJson(scrollPageJson).value());
    std::shared_ptr<agent::AgentEnvironment> environment = [this] {
        auto env = std::make_shared<agent::AgentEnvironment>();
        env->accessibility = backend;
        return env;
    }();
    platform::FakeInputSink input;
    platform::FakeClock clock;
    // The vertical centre is 450. The target's own centre lies at 120 + pageY - scrolled, so it is
    // centred when scrolled equals pageY - 330.
    const platform::Rect root{{0, 100}, {1000, 700}};
    double pageY = 0;
    double scrolled = 0;
    double maxScroll = 10000;
    // Runs after every wheel notch, with the number of notches so far.
    std::function<void(int)> afterNotch;
    int notches = 0;

    // Places the target first, replacing the frame from the JSON. The hook captures this, so the
    // page must stay at its address while the sink is in use.
    ScrollPage(double targetPageY, double initialScroll = 0) : pageY(targetPageY), scrolled(initialScroll) {
        place();
        input.setPointer({500, 400});
        input.setOnEvent([this](size_t) {
            const auto last = input.events().back();
            // Parking the pointer posts events as well; those must not scroll the page.
            if (last.kind != platform::InputEvent::Kind::wheel)
                return;
            // Scrolling down raises the offset and so moves the target up the screen.
            const double notch = last.direction == platform::WheelDirection::down ? 50 : -50;
            scrolled = std::clamp(scrolled + notch, 0.0, maxScroll);
            place();
            ++notches;
            // Called after the offset, the frame and the count are updated, so a case's hook sees
            // the state this notch produced.
            if (afterNotch)
                afterNotch(notches);
        });
    }
    void place() {
        // While late is set, notches change only the offset; the pause hook decides when the frame
        // follows.
        if (!late)
            show(scrolled);
    }
    void show(double scroll) { backend->set("target", "AXFrame", platform::AxValue(frameAt(scroll))); }
    platform::Rect frameAt(double scroll) const { return {{100, 100 + pageY - scroll}, {200, 40}}; }
    // A busy page: what the wheel did shows only after the second pause that follows it.
    void showLate() {
        late = true;
        shownNext = scrolled;
        // A pause shows the offset noted at the pause before and then notes the current one. After
        // a scroll from 0 to 350, the first pause still shows 0 and the second shows 350.
        clock.setOnSleep([this] {
            show(shownNext);
            shownNext = scrolled;
        });
    }
    // A page that stalls once: from the first turn of the wheel nothing shows for `pauses` pauses,
    // then it catches up and follows the wheel at once.
    void stallOnce(int pauses) {
        late = true;
        stalledPauses = pauses;
        clock.setOnSleep([this] {
            // Pauses before the first notch, as during parking, do not use up the stall. With 16
            // the sixteenth pause after it ends the stall.
            if (!late || notches == 0 || --stalledPauses > 0)
                return;
            late = false;
            place();
        });
    }
    bool late = false;
    double shownNext = 0;
    int stalledPauses = 0;
    // Negative until armed, then the pauses left before the jump; it stays at 0 afterwards, so the
    // jump happens once.
    int sleepsToJump = -1;
    agent::UIElement target() {
        return agent::UIElement(std::const_pointer_cast<const agent::AgentEnvironment>(environment),
                                backend->node("target"));
    }
    int wheelEvents() const {
        int count = 0;
        for (const auto& event : input.events())
            count += event.kind == platform::InputEvent::Kind::wheel;
        return count;
    }
};

TEST(ScrollToElementTest, Runs) {
    struct Case {
        const char* name;
        double pageY;
        double initialScroll;
        double maxScroll;
        std::function<void(ScrollPage&)> arrange;
        OutcomeType result;
        std::vector<std::string> messages;
        bool centred; // the element's centre ends near the visible area's centre
    };
    // The two page-end cases differ only in pageY. With the offset stopped at 500, a pageY of 1000
    // leaves the centre at 620, inside the area from 100 to 800, which succeeds uncentred; 3000
    // leaves it at 2620, which fails once the guard has run out.
    const Case cases[] = {
        {"already visible: nothing posted", 200, 0, 10000, nullptr, OutcomeType::success, {}, false},
        {"far below", 3000, 0, 10000, nullptr, OutcomeType::success, {"Agent scroll to target"}, true},
        {"above", 1500, 5000, 10000, nullptr, OutcomeType::success, {"Agent scroll to target"}, true},
        {"page end reached with the element inside",
         1000,
         0,
         500,
         nullptr,
         OutcomeType::success,
         {"Agent scroll to target"},
         false},
        {"page end reached with the element outside",
         3000,
         0,
         500,
         nullptr,
         OutcomeType::failure,
         {"Agent cannot scroll to target"},
         false},
        {"the user moves the pointer",
         3000,
         0,
         10000,
         [](ScrollPage& page) { page.afterNotch = [&page](int) {
                                    // Parking is over by the first notch, so this shows up as a
                                    // changed position when the next pass compares the pointer.
                                    page.input.setPointer({10, 10});
                                }; },
         OutcomeType::failure,
         {"user moved mouse"},
         false},
        {"the element goes away",
         3000,
         0,
         10000,
         [](ScrollPage& page) {
             page.afterNotch = [&page](int) {
                 // The notch has already been posted, so it is the measurement after the pause
                 // that finds no frame.
                 page.backend->fail("target", "AXFrame", platform::AxError::invalidElement);
             };
         },
         OutcomeType::failure,
         {"lost element frame"},
         false},
        {"a busy page shows every turn of the wheel late",
         3000,
         0,
         10000,
         [](ScrollPage& page) { page.showLate(); },
         OutcomeType::success,
         {"Agent scroll to target"},
         true},
        {"a very busy page takes the wheel a second late",
         3000,
         0,
         10000,
         [](ScrollPage& page) { page.stallOnce(16); },
         OutcomeType::success,
         {"Agent scroll to target"},
         true},
        {"a page that runs on past the view once it reached it is scrolled back",
         3030, // reached exactly: its centre meets the view's after whole notches
         0,
         10000,
         [](ScrollPage& page) {
             // Two pauses after the notch that brings the element near the centre, the page jumps
             // on by more than half the view.
             page.afterNotch = [&page](int) {
                 // Half a notch. With a pageY of 3030 the centre meets 450 at an offset of 2700,
                 // which is 54 notches, and the neighbouring offsets are 50 away, so only that
                 // notch arms the jump.
                 if (page.sleepsToJump < 0 &&
                     std::abs(page.frameAt(page.scrolled).midY() - page.root.midY()) <= 25)
                     page.sleepsToJump = 2;
             };
             page.clock.setOnSleep([&page] {
                 // If that notch ends a pass, the first pause is the one before measuring and the
                 // second falls in settledFrame, after the loop has taken the element as arrived.
                 if (page.sleepsToJump > 0 && --page.sleepsToJump == 0) {
                     // From the centre at 450 this puts the target at -350, above the area, so the
                     // loop has to scroll back up.
                     page.scrolled += 800;
                     page.place();
                 }
             });
         },
         OutcomeType::success,
         {"Agent scroll to target"},
         true},
        {"a page that keeps running away ends at the pass bound",
         3000,
         0,
         100000000,
         [](ScrollPage& page) { page.afterNotch = [&page](int) { page.pageY += 1000; }; },
         OutcomeType::failure,
         {"the element did not settle after 200 scroll passes"},
         false},
    };
    // A fresh page per case keeps offsets, hooks and recorded events from leaking into the next
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollPage page(c.pageY, c.initialScroll);
        page.maxScroll = c.maxScroll;
        if (c.arrange)
            c.arrange(page);
        const auto outcome = scrollToElement(page.target(), page.root, page.input, page.clock);
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_EQ(outcome->messages(), c.messages);
        if (c.result == OutcomeType::success) {
            // Held in a local because frame points into it.
            const auto value = outcome->returnValue();
            const auto* frame = value.get<platform::Rect>();
            ASSERT_TRUE(frame);
            EXPECT_TRUE(page.root.contains(frame->center()));
            // Compared with the page's true offset, so a frame read before a late page caught up
            // would not pass.
            EXPECT_EQ(*frame, page.frameAt(page.scrolled)) << "the frame of a page still moving";
            // The relaxed tolerance of 35 plus one notch of 50: the centre may end up to 85 from
            // the middle.
            if (c.centred)
                EXPECT_LE(std::abs(frame->midY() - page.root.midY()), 0.1 * page.root.height() / 2 + 50);
        }
        // Not even a pointer move is allowed here, which shows that parking was skipped too.
        if (std::string(c.name) == "already visible: nothing posted")
            EXPECT_TRUE(page.input.events().empty());
    }
}

TEST(ScrollToElementTest, StepsAreCappedAtTheLargestStep) {
    struct Case {
        double delta, height, divisor, step;
    };
    // The infinite row is the first pass of a run, before anything is measured; the last row is
    // the cap after one overshoot, 700 / 4 = 175.
    const Case cases[] = {
        {100, 700, 2, 100},
        {-100, 700, 2, -100},
        {500, 700, 2, 350},
        {-500, 700, 2, -350},
        {-std::numeric_limits<double>::infinity(), 700, 2, -350},
        {200, 700, 4, 175},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scrollStep(c.delta, c.height, c.divisor), c.step) << c.delta << " / " << c.divisor;
}

} // namespace
} // namespace kv::app
