// The styled button's metrics, states and accessible face, measured in this process under the
// kit's style sheet.

#include "app/ui/KevoltaButton.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using Style = KevoltaButton::Style;
using Size = KevoltaButton::Size;

// Natural size in pixels, as GTK reports it without any allocation.
struct Measured {
    int width = 0;
    int height = 0;
};

// Asks for the natural size only, so the widget needs no window. The minimum is fetched because
// the call fills in both, and is then ignored.
Measured measure(Gtk::Widget& widget) {
    widget.show(); // GTK gives hidden widgets no size
    int minimum = 0, natural = 0;
    Measured m;
    widget.get_preferred_width(minimum, natural);
    m.width = natural;
    widget.get_preferred_height(minimum, natural);
    m.height = natural;
    return m;
}

// Reads the opacity that the style sheet yields for the widget's current state, so a change of
// sensitivity shows up in the next call. The property call initialises the GValue, which must be
// unset after reading.
double imageOpacity(Gtk::Widget& image) {
    GValue value = G_VALUE_INIT;
    GtkStyleContext* style = gtk_widget_get_style_context(image.gobj());
    gtk_style_context_get_property(style, "opacity", gtk_style_context_get_state(style), &value);
    const double opacity = g_value_get_double(&value);
    g_value_unset(&value);
    return opacity;
}

class KevoltaButtonDesktopTest : public ::testing::Test {
protected:
    // The session is started only when no desktop piece is missing. Otherwise setup passes without
    // it, and each test begins with its own desktop check.
    void SetUp() override {
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
};

// With no content only padding and border are left: small ghost is 2 * 8 = 16, and the toolbar's
// 1-pixel border on both sides makes it 18. A theme's minimum button size leaking in would break
// these numbers.
TEST_F(KevoltaButtonDesktopTest, EmptyButtonsHaveTheirBoxSizes) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        Style style;
        Size size;
        int side;
    };
    const Case cases[] = {
        {Style::ghost, Size::small, 16},
        {Style::ghost, Size::big, 20},
        {Style::toolbar, Size::small, 18},
        {Style::toolbar, Size::big, 22},
    };
    for (const auto& c : cases) {
        KevoltaButton button({.style = c.style, .size = c.size});
        const Measured m = measure(button);
        EXPECT_EQ(m.width, c.side) << int(c.style) << "/" << int(c.size);
        EXPECT_EQ(m.height, c.side) << int(c.style) << "/" << int(c.size);
    }
}

// One icon adds exactly its square and no row spacing, since spacing applies only between items: a
// small toolbar button is 15 + 16 + 2 = 33.
TEST_F(KevoltaButtonDesktopTest, AnIconButtonIsItsIconSquarePlusPadding) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        Style style;
        Size size;
        int side;
    };
    const Case cases[] = {
        {Style::ghost, Size::small, 15 + 2 * 8},
        {Style::ghost, Size::big, 20 + 2 * 10},
        {Style::toolbar, Size::small, 15 + 2 * 8 + 2},
        {Style::toolbar, Size::big, 20 + 2 * 10 + 2},
    };
    for (const auto& c : cases) {
        KevoltaButton button({.style = c.style, .size = c.size, .systemImageName = "xmark"});
        const Measured m = measure(button);
        EXPECT_EQ(m.width, c.side) << int(c.style) << "/" << int(c.size);
        EXPECT_EQ(m.height, c.side) << int(c.style) << "/" << int(c.size);
    }
}

// Guards the rule that the toolbar border is there in both states and only its background changes.
// The flag is declared before the button, so it is destroyed after it.
TEST_F(KevoltaButtonDesktopTest, SelectingAToolbarButtonKeepsItsSize) {
    KV_REQUIRE_DESKTOP();
    platform::Published<bool> selected(false);
    KevoltaButton button({.style = Style::toolbar, .isSelected = &selected, .text = "Share"});
    const Measured before = measure(button);
    selected.set(true);
    // Checked straight after set() without running the main loop, so the class must follow the
    // flag synchronously.
    EXPECT_TRUE(button.get_style_context()->has_class("selected"));
    const Measured after = measure(button);
    EXPECT_EQ(before.width, after.width);
    EXPECT_EQ(before.height, after.height);
    selected.set(false);
    EXPECT_FALSE(button.get_style_context()->has_class("selected"));
}

// Insensitivity passes from the button to its children, but the disabled rule lowers the opacity
// of images only. The label must stay at 1.
TEST_F(KevoltaButtonDesktopTest, AnInsensitiveButtonDimsItsSymbolOnly) {
    KV_REQUIRE_DESKTOP();
    Gtk::Window window;
    KevoltaButton button({.systemImageName = "bookmark", .text = "Save"});
    window.add(button);
    window.show_all();
    Gtk::Widget* image = nullptr;
    Gtk::Widget* label = nullptr;
    // The button's only child is the row box. The conditional picks which of the two pointers
    // receives the child, sorting the image from the label whatever their order.
    for (Gtk::Widget* child : static_cast<Gtk::Box*>(button.get_child())->get_children())
        (GTK_IS_IMAGE(child->gobj()) ? image : label) = child;
    ASSERT_TRUE(image && label);

    EXPECT_DOUBLE_EQ(imageOpacity(*image), 1.0);
    button.set_sensitive(false);
    EXPECT_NEAR(imageOpacity(*image), 0.3, 1e-6);
    EXPECT_DOUBLE_EQ(imageOpacity(*label), 1.0);
}

// The cases walk down the naming order: text wins over a tip, a tip alone names the button, and a
// fixed name serves when both are absent. A tip must not turn into a GTK tooltip.
TEST_F(KevoltaButtonDesktopTest, AssistiveTechnologiesSeeANamedPushButton) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        KevoltaButton::Options options;
        const char* name;
    };
    const Case cases[] = {
        {{.systemImageName = "arrow.triangle.2.circlepath", .tip = "Replay the action"}, "Replay the action"},
        {{.systemImageName = "chevron.left", .fixedName = NamedControl::back}, "Back"},
        {{.text = "Run", .tip = "Runs the script"}, "Run"},
    };
    for (const auto& c : cases) {
        // The options are copied, so the table stays intact.
        KevoltaButton button(c.options);
        AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(button.gobj()));
        EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_PUSH_BUTTON) << c.name;
        EXPECT_EQ(accessibleNameOf(button), c.name);
        EXPECT_FALSE(button.get_has_tooltip()) << c.name;
    }
}

// Both buttons hold the same two items, so the first child of the row alone tells the order.
TEST_F(KevoltaButtonDesktopTest, TrailingImagesComeAfterTheText) {
    KV_REQUIRE_DESKTOP();
    KevoltaButton leading({.systemImageName = "plus", .text = "Add"});
    KevoltaButton trailing({.systemImageName = "plus",
                            .imageAlignment = KevoltaButton::ImageAlignment::trailing,
                            .text = "Add"});
    auto first = [](KevoltaButton& b) {
        return static_cast<Gtk::Box*>(b.get_child())->get_children().front();
    };
    EXPECT_TRUE(GTK_IS_IMAGE(first(leading)->gobj()));
    EXPECT_TRUE(GTK_IS_LABEL(first(trailing)->gobj()));
}

} // namespace
} // namespace kv::app
