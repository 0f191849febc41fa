// The tooltip overlay in windows of this process, on timers a test moves forward: the bubble is
// drawn only in the window of the control that reported it, sits centred above the control with its
// bottom edge 4 pixels over the control's top, and fades out when the control goes.

#include "app/ui/FloatingPanel.h"
#include "app/ui/KevoltaButton.h"
#include "app/ui/SizeReporter.h"
#include "app/ui/TooltipOverlay.h"
#include "app/ui/fake/ManualTimers.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <memory>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// Builds real windows around a controller on manual timers. The test clock moves the show and hide
// delays, while layout and fading need the main loop to run, so tests advance the one and then
// wait for the other.
class TooltipOverlayDesktopTest : public ::testing::Test {
protected:
    // The overlay is declared last and so destroyed first, while the root it refers to still
    // exists.
    struct Window {
        Gtk::Window window;
        Gtk::Overlay root;
        Gtk::Box box{Gtk::ORIENTATION_VERTICAL};
        KevoltaButton button{{.text = "Replay", .tip = "Replay the action"}};
        std::unique_ptr<TooltipOverlay> overlay;
    };

    void SetUp() override {
        // controller stays null on this path, so each test has KV_REQUIRE_DESKTOP() ahead of its
        // other steps.
        if (!kv::test::missingDesktopPieces().empty())
            return;
        ASSERT_TRUE(testing::startKitSession());
        controller = std::make_unique<TooltipController>(timers);
    }

    std::unique_ptr<Window> open() {
        auto w = std::make_unique<Window>();
        w->window.set_default_size(400, 300);
        // Leaves room above the button, where the bubble is placed.
        w->box.set_margin_top(120);
        w->box.set_halign(Gtk::ALIGN_CENTER);
        w->box.pack_start(w->button, Gtk::PACK_SHRINK);
        w->root.add(w->box);
        w->window.add(w->root);
        w->overlay = std::make_unique<TooltipOverlay>(w->root, *controller);
        // The controller is passed explicitly because the default is the shared one, which runs on
        // GLib timers that the test clock does not move.
        attachTooltip(w->button, "Replay the action", *controller);
        w->window.show_all();
        // enter() needs the button's GDK window, so the button has to be mapped before open()
        // returns.
        testing::serveUntil([&] { return w->button.get_mapped(); });
        testing::serveFor(50ms);
        return w;
    }

    // What the attach hook does when the pointer enters the button.
    void enter(Window& w) {
        // The event is handed straight to the widget, so the real pointer need not move and the
        // hover handler has run by the time this returns. Zero initialisation leaves the unset
        // fields defined.
        GdkEventCrossing crossing{};
        crossing.type = GDK_ENTER_NOTIFY;
        crossing.detail = GDK_NOTIFY_ANCESTOR;
        crossing.window = w.button.get_window()->gobj();
        gtk_widget_event(GTK_WIDGET(w.button.gobj()), reinterpret_cast<GdkEvent*>(&crossing));
    }

    // Declared before the controller, which cancels its timers on destruction. Test windows are
    // locals of the test body and go earlier still, so their unmap handlers find the controller
    // alive.
    ManualTimers timers;
    std::unique_ptr<TooltipController> controller;
};

TEST_F(TooltipOverlayDesktopTest, TheBubbleShowsAboveItsControlInItsOwnWindowOnly) {
    KV_REQUIRE_DESKTOP();
    auto first = open();
    auto second = open();
    enter(*first);
    timers.advance(500ms);
    ASSERT_TRUE(controller->isVisible.get());
    // Showing happened on the manual clock, but the fade runs on a GLib timeout and needs real
    // time.
    testing::serveUntil([&] { return first->overlay->bubble().get_opacity() >= 1.0; }, 2s);
    // A size report makes the overlay lay itself out again on an idle turn; the positions are read
    // after that.
    testing::serveFor(50ms);

    EXPECT_TRUE(first->overlay->showing());
    EXPECT_FALSE(second->overlay->showing()) << "a ghost bubble in the other window";

    auto& bubble = first->overlay->bubble();
    int bx = 0, by = 0, cx = 0, cy = 0;
    bubble.translate_coordinates(first->window, 0, 0, bx, by);
    first->button.translate_coordinates(first->window, 0, 0, cx, cy);
    // Halving an odd width gives half a pixel and placement rounds to whole ones, so the centres
    // may differ slightly.
    EXPECT_NEAR(bx + bubble.get_allocated_width() / 2.0, cx + first->button.get_allocated_width() / 2.0, 1.0);
    // Exact, because the anchor lies 4 above the button's top and the bubble is lifted by its full
    // height: a top at 120 puts the bottom edge at 116.
    EXPECT_EQ(by + bubble.get_allocated_height(), cy - 4);
    EXPECT_EQ(bubble.text(), "Replay the action");
}

TEST_F(TooltipOverlayDesktopTest, TheBubbleFadesAtOnceWhenItsControlGoes) {
    KV_REQUIRE_DESKTOP();
    auto w = open();
    enter(*w);
    timers.advance(500ms);
    testing::serveUntil([&] { return w->overlay->bubble().get_opacity() >= 1.0; }, 2s);
    // Hiding unmaps the button, which calls controlRemoved(). The test clock is not advanced, so
    // the next check proves that no hide delay is involved.
    w->button.hide();
    EXPECT_FALSE(controller->isVisible.get());
    // showing() stays true during the fade and turns false when its last step hides the bubble.
    EXPECT_TRUE(testing::serveUntil([&] { return !w->overlay->showing(); }, 2s));
}

TEST_F(TooltipOverlayDesktopTest, SizeReportsStartAtZeroAndFollowLayout) {
    KV_REQUIRE_DESKTOP();
    Gtk::Window window;
    Gtk::Box box;
    // Created before the box has been laid out, so the first value read is the starting one.
    SizeReporter reporter(box);
    EXPECT_EQ(reporter.size.get(), (platform::Size{0, 0}));
    box.set_size_request(120, 40);
    window.add(box);
    window.show_all();
    // A size request is a minimum and the window may give the box more, hence the lower bounds.
    EXPECT_TRUE(testing::serveUntil([&] { return reporter.size.get().width >= 120; }));
    EXPECT_GE(reporter.size.get().height, 40);
}

TEST_F(TooltipOverlayDesktopTest, AClickThroughPanelTakesNoFocusAndReportsItsSize) {
    KV_REQUIRE_DESKTOP();
    FloatingPanel panel;
    std::vector<std::pair<int, int>> sizes;
    panel.onContentSizeUpdate = [&](int w, int h) { sizes.emplace_back(w, h); };
    panel.set_default_size(200, 100);
    panel.setClickthrough(FloatingPanel::Clickthrough::yes);
    panel.show_all();
    // Waiting for a first report also makes the calls to back() below valid, as the vector is then
    // not empty.
    EXPECT_TRUE(testing::serveUntil([&] { return !sizes.empty(); }));
    EXPECT_EQ(sizes.back(), (std::pair{200, 100}));
    EXPECT_FALSE(panel.get_accept_focus());
    panel.resize(260, 120);
    // The resize takes effect through the main loop, possibly after other reports, so the latest
    // entry is what counts.
    EXPECT_TRUE(testing::serveUntil([&] { return sizes.back() == std::pair{260, 120}; }));
    panel.setClickthrough(FloatingPanel::Clickthrough::no);
    EXPECT_TRUE(panel.get_accept_focus());
}

} // namespace
} // namespace kv::app
