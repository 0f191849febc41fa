// The expanding text field in a window of this process: growth and scrolling, the placeholder,
// keys reaching the owner before the text view, undo per field and the focus flag.

#include "app/ui/ExpandingTextField.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// Delivers one key press to the field's text view as GTK would.
bool pressKey(Gtk::TextView& view, unsigned keyval, unsigned state = 0) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(view.get_window(Gtk::TEXT_WINDOW_TEXT)->gobj()));
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    const bool handled = gtk_widget_event(GTK_WIDGET(view.gobj()), event);
    gdk_event_free(event);
    return handled;
}

class ExpandingTextFieldDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        ASSERT_TRUE(testing::startKitSession());
        host = std::make_unique<Host>();
    }

    void place(ExpandingTextField& field) {
        host->window.set_default_size(320, 600);
        host->box.pack_start(field, Gtk::PACK_SHRINK);
        host->window.add(host->box);
        host->window.show_all();
        // Mapped comes before the first size: a field not yet given its size is one pixel high.
        ASSERT_TRUE(testing::serveUntil(
            [&] { return field.get_mapped() && field.get_allocated_height() > 1; }, hangGuard));
    }

    // Turns the main loop until the field is given a height that holds (a relayout after a change of
    // text can take many turns of a busy machine's loop); whether it came.
    static bool heightComes(ExpandingTextField& field, const std::function<bool(int)>& holds) {
        return testing::serveUntil([&] { return holds(field.get_allocated_height()); }, hangGuard);
    }

    static constexpr auto hangGuard = 20s;

    // Made once GTK is up.
    struct Host {
        Gtk::Window window;
        Gtk::Box box{Gtk::ORIENTATION_VERTICAL};
    };
    std::unique_ptr<Host> host;
};

TEST_F(ExpandingTextFieldDesktopTest, GrowsUpToItsMaximumThenScrolls) {
    KV_REQUIRE_DESKTOP();
    platform::Published<std::string> text;
    ExpandingTextField field(
        {.text = &text, .placeholder = "Ask me anything or enter a URL", .maxHeight = 300});
    ASSERT_NO_FATAL_FAILURE(place(field));
    const int oneLine = field.get_allocated_height();
    EXPECT_GT(oneLine, 0);
    EXPECT_LT(oneLine, 40);

    text.set("1\n2\n3\n4");
    EXPECT_TRUE(heightComes(field, [&](int height) { return height > 3 * oneLine; }))
        << field.get_allocated_height();

    std::string many;
    for (int i = 0; i < 60; ++i)
        many += "line " + std::to_string(i) + "\n";
    text.set(many);
    auto adjustment = field.scroller().get_vadjustment();
    EXPECT_TRUE(heightComes(
        field,
        [&](int height) { return height == 300 && adjustment->get_upper() > adjustment->get_page_size(); }))
        << field.get_allocated_height() << " high, " << adjustment->get_upper() << " of "
        << adjustment->get_page_size();

    text.set("");
    EXPECT_TRUE(heightComes(field, [&](int height) { return height == oneLine; }))
        << field.get_allocated_height();
}

TEST_F(ExpandingTextFieldDesktopTest, WithoutAMaximumItNeverScrolls) {
    KV_REQUIRE_DESKTOP();
    platform::Published<std::string> text;
    ExpandingTextField field({.text = &text, .maxHeight = 0});
    ASSERT_NO_FATAL_FAILURE(place(field));
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "line\n";
    text.set(many);
    EXPECT_TRUE(heightComes(field, [](int height) { return height > 300; })) << field.get_allocated_height();
}

TEST_F(ExpandingTextFieldDesktopTest, PlaceholderShowsOnlyWhileEmpty) {
    KV_REQUIRE_DESKTOP();
    platform::Published<std::string> text;
    ExpandingTextField field({.text = &text, .placeholder = "Ask me anything"});
    ASSERT_NO_FATAL_FAILURE(place(field));
    EXPECT_NEAR(field.placeholderOpacity(), 0.5, 0.01);
    field.textView().get_buffer()->insert_at_cursor("a");
    EXPECT_EQ(text.get(), "a");
    EXPECT_DOUBLE_EQ(field.placeholderOpacity(), 0.0);
    text.set("");
    EXPECT_NEAR(field.placeholderOpacity(), 0.5, 0.01);
}

TEST_F(ExpandingTextFieldDesktopTest, APlaceholderWiderThanTheFieldEndsInAnEllipsisInsideIt) {
    KV_REQUIRE_DESKTOP();
    platform::Published<std::string> text;
    ExpandingTextField field(
        {.text = &text, .placeholder = "Ask me anything or enter a URL, and the agent takes it from there"});
    ASSERT_NO_FATAL_FAILURE(place(field));
    Gtk::Label* placeholder = nullptr;
    for (Gtk::Widget* child : field.get_children())
        if (auto* label = dynamic_cast<Gtk::Label*>(child))
            placeholder = label;
    ASSERT_TRUE(placeholder);
    int x = 0, y = 0;
    ASSERT_TRUE(placeholder->translate_coordinates(field, 0, 0, x, y));
    // Cut off at the field's edge instead, the hint would read as if it ended there.
    EXPECT_LE(x + placeholder->get_allocated_width(), field.get_allocated_width());
    EXPECT_TRUE(placeholder->get_layout()->is_ellipsized());
}

TEST_F(ExpandingTextFieldDesktopTest, KeysReachTheOwnerBeforeTheTextView) {
    KV_REQUIRE_DESKTOP();
    platform::Published<std::string> text("abc");
    int commits = 0;
    bool commitAnswer = true;
    ExpandingTextField field({.text = &text, .handlers = {.onCommit = [&] {
                                                 ++commits;
                                                 return commitAnswer;
                                             }}});
    ASSERT_NO_FATAL_FAILURE(place(field));
    field.textView().get_buffer()->place_cursor(field.textView().get_buffer()->end());

    EXPECT_TRUE(pressKey(field.textView(), GDK_KEY_Return));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(text.get(), "abc");

    EXPECT_TRUE(pressKey(field.textView(), GDK_KEY_Return, GDK_SHIFT_MASK));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(text.get(), "abc\n");

    commitAnswer = false; // the text view's own Return: a line break
    pressKey(field.textView(), GDK_KEY_Return);
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(text.get(), "abc\n\n");
}

TEST_F(ExpandingTextFieldDesktopTest, EachFieldUndoesItsOwnEdits) {
    KV_REQUIRE_DESKTOP();
    platform::Published<std::string> first, second;
    ExpandingTextField a({.text = &first});
    ExpandingTextField b({.text = &second});
    host->box.pack_start(b, Gtk::PACK_SHRINK);
    place(a);
    a.textView().get_buffer()->insert_at_cursor("one");
    b.textView().get_buffer()->insert_at_cursor("two");

    pressKey(a.textView(), GDK_KEY_z, GDK_CONTROL_MASK);
    EXPECT_EQ(first.get(), "");
    EXPECT_EQ(second.get(), "two");
    pressKey(a.textView(), GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    EXPECT_EQ(first.get(), "one");
}

TEST_F(ExpandingTextFieldDesktopTest, FocusFlagFollowsTheFieldBothWays) {
    KV_REQUIRE_DESKTOP();
    platform::Published<std::string> text, otherText;
    platform::Published<bool> focused(false);
    ExpandingTextField field({.text = &text, .isFocused = &focused});
    ExpandingTextField other({.text = &otherText});
    host->box.pack_start(other, Gtk::PACK_SHRINK);
    ASSERT_NO_FATAL_FAILURE(place(field));
    host->window.present();
    // Shown with a focus flag, the field asks for the focus and takes it.
    EXPECT_TRUE(testing::serveUntil([&] { return focused.get() && field.textView().has_focus(); }));

    other.textView().grab_focus();
    EXPECT_TRUE(testing::serveUntil([&] { return !focused.get(); }));

    focused.set(true);
    EXPECT_TRUE(testing::serveUntil([&] { return field.textView().has_focus(); }));
    focused.set(false); // a request to let go leaves the focus where it is
    testing::serveFor(50ms);
    EXPECT_TRUE(field.textView().has_focus());
}

} // namespace
} // namespace kv::app
