// The adaptive stack switches its axis after the rule of its owner, here the owner's own measured
// width against 700 pixels, keeping its children and spacing.

#include "app/ui/AdaptiveStack.h"
#include "app/ui/SizeReporter.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

class AdaptiveStackDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
};

TEST_F(AdaptiveStackDesktopTest, NarrowerThan700StacksVertically) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        int width;
        bool vertical;
    };
    const Case cases[] = {{699, true}, {700, false}, {1200, false}, {300, true}};
    for (const auto& c : cases) {
        Gtk::Window window;
        Gtk::Box page(Gtk::ORIENTATION_VERTICAL);
        SizeReporter pageSize(page);
        AdaptiveStack stack({.spacing = 17, .condition = [&] { return pageSize.size.get().width < 700; }});
        Gtk::Label first("Summarise this page"), second("Find flights");
        stack.add(first);
        stack.add(second);
        page.pack_start(stack, Gtk::PACK_SHRINK);
        window.add(page);
        // Before the first measurement the width counts as 0: stacked.
        EXPECT_TRUE(stack.isVertical()) << c.width;
        window.set_default_size(c.width, 200);
        window.show_all();
        EXPECT_TRUE(testing::serveUntil([&] {
            return pageSize.size.get().width == c.width && stack.isVertical() == c.vertical;
        })) << c.width;
        EXPECT_EQ(stack.get_children().size(), 2u);
        EXPECT_EQ(stack.get_spacing(), 17);
    }
}

} // namespace
} // namespace kv::app
