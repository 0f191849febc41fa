// The small ghost button measured and driven in this process under the kit's style sheet: its
// square without a label, a label that is never cut, the dimming that follows the pointer, and a
// click anywhere in its rectangle running the action once.

#include "app/ui/SmallGhostButton.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

constexpr double kOpacityStep = 1.0 / 255; // GTK keeps a widget's opacity in eight bits

class SmallGhostButtonDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
};

// The pointer entering or leaving the button's input window.
void sendCrossing(Gtk::Button& button, GdkEventType type) {
    GdkEventCrossing crossing{};
    crossing.type = type;
    crossing.detail = GDK_NOTIFY_ANCESTOR;
    crossing.window = gtk_button_get_event_window(button.gobj());
    gtk_widget_event(GTK_WIDGET(button.gobj()), reinterpret_cast<GdkEvent*>(&crossing));
}

// The pointer entering, then a press and release of the first button at (x, y) in the button. The
// events come from the pointer device, as GTK's gestures take no event without one.
void sendClick(Gtk::Button& button, double x, double y) {
    sendCrossing(button, GDK_ENTER_NOTIFY);
    GdkWindow* input = gtk_button_get_event_window(button.gobj());
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(input));
        event->button.button = 1;
        event->button.x = x;
        event->button.y = y;
        event->button.time = GDK_CURRENT_TIME;
        gdk_event_set_device(event, pointer);
        gdk_event_set_source_device(event, pointer);
        gtk_widget_event(GTK_WIDGET(button.gobj()), event);
        gdk_event_free(event);
    }
}

TEST_F(SmallGhostButtonDesktopTest, SizeIsTheIconCellPlusTheLabel) {
    KV_REQUIRE_DESKTOP();
    Gtk::Label reference("Copy the whole conversation to the clipboard");
    reference.show();
    int labelWidth = 0, unused = 0;
    reference.get_preferred_width(unused, labelWidth);

    struct Case {
        const char* name;
        std::optional<std::string> text;
        int width;        // 0: wider than the icon cell by at least the label
        int minimumWidth; // the least width the button accepts
    };
    const Case cases[] = {
        {"icon only", std::nullopt, 22, 22},
        {"long label", "Copy the whole conversation to the clipboard", 0, 22 + labelWidth + 3},
    };
    for (const auto& c : cases) {
        Gtk::Window window;
        SmallGhostButton button({.systemImageName = "doc.on.doc", .text = c.text, .action = [] {}});
        window.add(button);
        window.show_all();
        ASSERT_TRUE(testing::serveUntil([&] { return button.size().width > 0; })) << c.name;
        int minimum = 0, natural = 0;
        button.get_preferred_width(minimum, natural);
        EXPECT_GE(minimum, c.minimumWidth) << c.name << ": a label that does not fit would be cut";
        if (c.width)
            EXPECT_EQ(button.size().width, c.width) << c.name;
        if (!c.text)
            EXPECT_EQ(button.size().height, 22) << c.name;
    }
}

TEST_F(SmallGhostButtonDesktopTest, PointerOverTheButtonRaisesItsOpacityAtOnce) {
    KV_REQUIRE_DESKTOP();
    Gtk::Window window;
    SmallGhostButton button({.systemImageName = "doc.on.doc", .action = [] {}});
    window.add(button);
    window.show_all();
    ASSERT_TRUE(testing::serveUntil([&] { return button.get_mapped(); }));
    EXPECT_NEAR(button.contentOpacity(), 0.618, kOpacityStep);

    sendCrossing(button, GDK_ENTER_NOTIFY);
    EXPECT_TRUE(button.isHovered());
    EXPECT_NEAR(button.contentOpacity(), 1.0, kOpacityStep);
    sendCrossing(button, GDK_LEAVE_NOTIFY);
    EXPECT_FALSE(button.isHovered());
    EXPECT_NEAR(button.contentOpacity(), 0.618, kOpacityStep);
}

TEST_F(SmallGhostButtonDesktopTest, AClickAnywhereInTheRectangleRunsTheActionOnce) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        double x;
        double y;
    };
    const Case cases[] = {
        {"the icon's middle", 11, 11},
        {"the transparent padding's corner", 1, 1},
        {"the padding's far corner", 21, 21},
    };
    for (const auto& c : cases) {
        Gtk::Window window;
        int runs = 0;
        SmallGhostButton button({.systemImageName = "doc.on.doc", .action = [&] { ++runs; }});
        window.add(button);
        window.show_all();
        ASSERT_TRUE(testing::serveUntil([&] { return button.get_mapped(); })) << c.name;
        sendClick(button, c.x, c.y);
        testing::serveFor(20ms);
        EXPECT_EQ(runs, 1) << c.name;
        sendClick(button, c.x, c.y);
        EXPECT_EQ(runs, 2) << c.name << ": the button kept a pressed state";
    }
}

TEST_F(SmallGhostButtonDesktopTest, NamedByLabelThenTipThenFixedName) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* name;
        SmallGhostButton::Options options;
        std::string expected;
        bool hasTip;
    };
    const Case cases[] = {
        {"label", {.systemImageName = "doc.on.doc", .text = "Copy", .tip = "Copies"}, "Copy", true},
        {"tip", {.systemImageName = "doc.on.doc", .tip = "Copy the reply"}, "Copy the reply", true},
        {"fixed", {.systemImageName = "doc.on.doc", .fixedName = NamedControl::copy}, "Copy", false},
    };
    for (const auto& c : cases) {
        SmallGhostButton button(c.options);
        EXPECT_EQ(accessibleNameOf(button), c.expected) << c.name;
        EXPECT_EQ(button.hasTip(), c.hasTip) << c.name;
    }
}

} // namespace
} // namespace kv::app
