// The account badge in this process: what it shows for each user, a picture that cannot be loaded
// keeping its spinner in the 30 x 30 circle, two toggles opening and closing the popover, and the
// badge following a sign-out.

#include "app/account/views/UserIconView.h"
#include "app/account/views/testing/QuickSettingsTestServices.h"
#include "app/account/views/testing/WidgetsOfType.h"
#include "app/ui/KevoltaButton.h"
#include "app/ui/RemoteImageView.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

using testing::widgetsOfType;

class UserIconViewDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(testing::startKitSession());
    }
    void TearDown() override {
        if (window)
            window->remove();
        badge.reset();
        window.reset();
    }
    void show(std::optional<KevoltaUser> user) {
        fixture.account.profile.set(std::move(user));
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(400, 700);
        badge = std::make_unique<UserIconView>(fixture.services);
        badge->set_valign(Gtk::ALIGN_END);
        window->add(*badge);
        window->show_all();
        testing::serveFor(50ms);
    }

    testing::QuickSettingsTestServices fixture;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<UserIconView> badge;
};

TEST_F(UserIconViewDesktopTest, LetterBadgeKeepsTheNamesCase) {
    show(KevoltaUser{"u1", "ann", "ann@example.org", std::nullopt});
    auto labels = widgetsOfType<Gtk::Label>(*badge);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->get_text(), "a");
    EXPECT_TRUE(widgetsOfType<KevoltaButton>(*badge).empty());
}

TEST_F(UserIconViewDesktopTest, AnUnloadablePictureKeepsItsSpinner) {
    // Port 1 on the loopback refuses the connection.
    show(KevoltaUser{"u1", "Ann", "ann@example.org", "http://127.0.0.1:1/avatar.png"});
    auto images = widgetsOfType<RemoteImageView>(*badge);
    ASSERT_EQ(images.size(), 1u);
    ASSERT_TRUE(testing::serveUntil([&] { return images[0]->state() == ImageLoadState::failed; }, 5s));
    EXPECT_TRUE(images[0]->placeholder() && images[0]->placeholder()->get_visible());
    EXPECT_FALSE(images[0]->content());
    EXPECT_EQ(badge->get_allocated_width(), UserIconView::side);
    EXPECT_EQ(badge->get_allocated_height(), UserIconView::side);
}

TEST_F(UserIconViewDesktopTest, TwoTogglesOpenAndClose) {
    show(KevoltaUser{"u1", std::nullopt, "ann@example.org", std::nullopt});
    EXPECT_EQ(widgetsOfType<KevoltaButton>(*badge).size(), 1u)
        << "neither picture nor name: the person button";
    badge->toggle();
    EXPECT_TRUE(badge->showPopover());
    testing::serveFor(50ms);
    badge->toggle();
    EXPECT_FALSE(badge->showPopover());
    testing::serveFor(400ms); // past the closing click's grace
    badge->toggle();
    EXPECT_TRUE(badge->showPopover());
}

// The bubble fades out after it closes (the settings row closes it before the sheet opens): it holds
// its panel for as long as it is on the screen, never showing empty over the badge.
TEST_F(UserIconViewDesktopTest, AClosingPopoverKeepsItsPanelUntilItHasGone) {
    show(KevoltaUser{"u1", "ann", "ann@example.org", std::nullopt});
    badge->toggle();
    ASSERT_TRUE(testing::serveUntil([&] { return badge->popover().get_mapped(); }));
    badge->toggle();
    bool shownEmpty = false;
    EXPECT_TRUE(testing::serveUntil([&] {
        shownEmpty = shownEmpty || (badge->popover().get_visible() && !badge->popover().get_child());
        return !badge->popover().get_visible() && !badge->popover().get_child();
    })) << "the popover stays, or keeps its panel once it has gone";
    EXPECT_FALSE(shownEmpty);
}

TEST_F(UserIconViewDesktopTest, SignOutTurnsTheBadgeIntoTheSignedOutButton) {
    show(KevoltaUser{"u1", "Ann", "ann@example.org", std::nullopt});
    ASSERT_TRUE(widgetsOfType<KevoltaButton>(*badge).empty());
    fixture.account.signOut();
    EXPECT_TRUE(testing::serveUntil([&] { return widgetsOfType<KevoltaButton>(*badge).size() == 1; }));
}

} // namespace
} // namespace kv::app
