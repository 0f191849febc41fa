// The navigation views in-process under a real display: what the tab list, the quick-jump box,
// the address bar and the tab cards put on screen for a window of fake web views.

#include "app/browser/Browser.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "app/navigation/BrowserTabsView.h"
#include "app/navigation/QuickJumpView.h"
#include "app/navigation/TabCards.h"
#include "app/navigation/URLView.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::app {
namespace {

// Gives each test its own fake world and a browser with no tabs made by the fixture; the tests add
// theirs through tab().
class NavigationViewsDesktopTest : public ::testing::Test {
protected:
    // The session starts only where the desktop pieces are present; each test opens with
    // KV_REQUIRE_DESKTOP to deal with a machine that lacks them.
    void SetUp() override {
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
    // Must stay above browser: members are initialised in declaration order and the browser is
    // created from this world's environment.
    FakeBrowserWorld world;
    std::shared_ptr<Browser> browser = Browser::create(world.environment());

    // Sets both titles to the same text, so a view shows it whichever of the two it reads. Without
    // a parent the tab is created at top level.
    BrowserTabPtr tab(const std::string& title, BrowserTabPtr parent = nullptr) {
        auto made = browser->createTab(CreateTabOptions{.parent = std::move(parent)});
        made->pageDisplayTitle.set(title);
        made->pageTitle.set(title);
        return made;
    }
};

// Joins each title with its row's start margin, so one comparison covers text, order and indent: a
// child one level in reads "c1@20".
std::vector<std::string> titlesOf(const BrowserTabsView& list) {
    std::vector<std::string> titles;
    for (auto* row : list.rows())
        titles.push_back(row->title().get_text() + "@" + std::to_string(row->get_margin_start()));
    return titles;
}

// P is folded before the list is built, so the first check sees two rows for five tabs, with the
// three hidden children counted in P's badge.
TEST_F(NavigationViewsDesktopTest, TabListFollowsFoldingSelectionAndAgentRuns) {
    KV_REQUIRE_DESKTOP();
    auto a = tab("A");
    auto p = tab("P");
    tab("c1", p);
    tab("c2", p);
    tab("c3", p);
    p->folded.set(true);
    browser->selectTab(a);
    Gtk::Window window;
    window.set_default_size(320, 400);
    BrowserTabsView list(browser);
    window.add(list);
    window.show_all();
    EXPECT_EQ(titlesOf(list), (std::vector<std::string>{"A@0", "P@0"}))
        << "P was filed before the selected A";
    auto* parentRow = list.rowFor(p);
    ASSERT_NE(parentRow, nullptr);
    EXPECT_EQ(parentRow->badgeText(), "3");
    EXPECT_FALSE(parentRow->closeShown()) << "the close button waits for the pointer";
    EXPECT_FALSE(parentRow->clearShown()) << "the count shows until the pointer comes";
    // Together with the two checks above, this pins down that hidden buttons stay mapped, and that
    // each carries a description for assistive tools.
    for (auto* button : {&parentRow->closeButton(), &parentRow->clearButton()}) {
        EXPECT_TRUE(button->get_mapped()) << "see-through, yet there to be found and clicked";
        EXPECT_FALSE(std::string(button->get_accessible()->get_description()).empty());
    }
    // The class may sit on the row or on its child; either placement passes.
    EXPECT_TRUE(list.rowFor(a)->get_style_context()->has_class("selected") ||
                list.rowFor(a)->get_child()->get_style_context()->has_class("selected"));

    p->folded.set(false);
    // Unfolding reaches the list only after a main-loop turn, so the test serves the loop until A,
    // P and the three children make five rows.
    ASSERT_TRUE(testing::serveUntil([&] { return list.rows().size() == 5; }));
    EXPECT_EQ(titlesOf(list), (std::vector<std::string>{"A@0", "P@0", "c1@20", "c2@20", "c3@20"}));
    // Compares addresses: the widget for P must be the same object as before the update, not an
    // equal new one.
    EXPECT_EQ(list.rowFor(p), parentRow) << "rows are kept per tab";

    // Checks both directions, as an arrow that appears but never goes away would pass the first
    // wait alone.
    a->setAgentIsRunning(true);
    ASSERT_TRUE(testing::serveUntil([&] { return list.rowFor(a)->arrowShown(); }));
    a->setAgentIsRunning(false);
    ASSERT_TRUE(testing::serveUntil([&] { return !list.rowFor(a)->arrowShown(); }));
}

// The expected heights follow min((n - 1) × 65, 260): two tabs give 65, five give 4 × 65 = 260,
// and six would give 325 but are capped at 260 while all five rows remain. One tab gives no list.
TEST_F(NavigationViewsDesktopTest, QuickJumpListHeightAndRows) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        int tabs;
        int height; // 0: no list
        std::size_t rows;
    } const cases[] = {{1, 0, 0}, {2, 65, 1}, {5, 260, 4}, {6, 260, 5}};
    // Each case builds its own world and browser, so tab counts do not add up from one case to the
    // next.
    for (const auto& c : cases) {
        FakeBrowserWorld localWorld;
        auto local = Browser::create(localWorld.environment());
        BrowserTabPtr own;
        for (int i = 0; i < c.tabs; ++i) {
            auto made = local->createTab({});
            made->pageTitle.set("T" + std::to_string(i));
            if (i == 0)
                own = made;
        }
        platform::Settings settings{test::TempDir().path() / "s.json"};
        WindowVariables variables(local, settings);
        // The box needs no window here: its constructor already runs rebuild(), and the checks
        // read the visible flag, the size request and the row list, none of which depends on a
        // layout.
        QuickJumpView box(local, own, variables);
        EXPECT_EQ(box.listShown(), c.height > 0) << c.tabs;
        EXPECT_EQ(box.listHeight(), c.height) << c.tabs;
        EXPECT_EQ(box.rows().size(), c.rows) << c.tabs << ": the own tab is left out";
    }
}

// Covers the lock for set and typed text, then the focus in both directions between the variable
// and the field.
TEST_F(NavigationViewsDesktopTest, AddressBarShowsTheLockForHttpsOnlyAndTakesTheFocusOnRequest) {
    KV_REQUIRE_DESKTOP();
    test::TempDir folder;
    platform::Settings settings{folder.path() / "s.json"};
    WindowVariables variables(browser, settings);
    auto shown = tab("A");
    Gtk::Window window;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
    Gtk::Entry other;
    URLView bar(browser, variables, testing::sessionAppearance(), [] { return SearchEngine{"search.test"}; });
    column.pack_start(bar, Gtk::PACK_SHRINK);
    column.pack_start(other, Gtk::PACK_SHRINK);
    window.add(column);
    window.show_all();
    window.present();
    // In an inactive window GTK only remembers the focus widget without giving it the keyboard
    // focus, so the focus steps below wait for the window to become active.
    ASSERT_TRUE(testing::serveUntil([&] { return window.is_active(); }));
    // Takes the focus off the address bar first, so that the later request has to move it.
    other.grab_focus();
    // The upper-case address expects no lock, which fixes the comparison as case-sensitive.
    struct Case {
        std::string url;
        bool lock;
    } const cases[] = {{"https://a.test/", true}, {"http://a.test/", false}, {"HTTPS://A.TEST/", false}};
    for (const auto& c : cases) {
        shown->url.set(c.url);
        EXPECT_EQ(bar.field().get_text(), c.url);
        EXPECT_EQ(bar.lockShown(), c.lock) << c.url;
    }
    // Five letters without a colon already bring the lock, so the test expects a match on the bare
    // prefix and not on a complete scheme.
    bar.field().set_text("https");
    EXPECT_TRUE(bar.lockShown()) << "typed text counts too";

    // The request must move the focus at once, as no loop turn runs before the check; the way back
    // is allowed to take some.
    variables.urlInputFieldFocused.set(true);
    EXPECT_TRUE(bar.field().is_focus());
    other.grab_focus();
    EXPECT_TRUE(testing::serveUntil([&] { return !variables.urlInputFieldFocused.get(); }))
        << "leaving the field is reported back";
}

// One long title and four pictures go through both cards: the small one must keep 200 × 150 for
// each picture, the large one must keep the picture's own ratio.
TEST_F(NavigationViewsDesktopTest, CardPicturesKeepTheirSizesAndTitlesStayOnOneLine) {
    KV_REQUIRE_DESKTOP();
    auto shown = tab("A very long page title that cannot possibly fit into a card two hundred wide");
    Gtk::Window window;
    window.set_default_size(300, 400);
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
    TabsOverviewMiniTabView mini(browser, shown);
    TabsOverviewTabView large(browser, shown, false);
    // Without this the column would stretch the small card to its full width, and the width check
    // at the end would fail.
    mini.set_halign(Gtk::ALIGN_START);
    column.pack_start(mini, Gtk::PACK_SHRINK);
    column.pack_start(large, Gtk::PACK_EXPAND_WIDGET);
    window.add(column);
    window.show_all();
    struct Case {
        const char* name;
        int width, height; // 0: no picture
    } const cases[] = {{"no picture", 0, 0}, {"wide", 400, 100}, {"tall", 100, 400}, {"4:3", 800, 600}};
    for (const auto& c : cases) {
        shown->screenshot.set(c.width ? std::make_shared<const platform::Image>(c.width, c.height) : nullptr);
        // Gives GTK time to lay the cards out again, since pictureRect() reads the allocated size.
        testing::serveFor(std::chrono::milliseconds(50));
        const auto small = mini.picture().pictureRect();
        EXPECT_DOUBLE_EQ(small.width, 200) << c.name;
        EXPECT_DOUBLE_EQ(small.height, 150) << c.name;
        EXPECT_EQ(mini.picture().hasImage(), c.width > 0) << c.name;
        if (c.width) {
            const auto big = large.picture().pictureRect();
            // The ratio is 4 for 400 × 100 and 0.25 for 100 × 400. A large card left without any
            // area would give 0 / 0, which fails the comparison too.
            EXPECT_NEAR(big.width / big.height, double(c.width) / c.height, 0.02) << c.name;
        }
    }
    for (auto* title : {&mini.title(), &large.title()}) {
        EXPECT_TRUE(title->get_layout()->is_ellipsized());
        EXPECT_EQ(title->get_layout()->get_line_count(), 1);
    }
    // The limit is 200 + 12 + 1 = 213, well below the window's width of 300, so a card widened by
    // its long title is caught.
    EXPECT_LE(mini.get_allocated_width(), 200 + 2 * 6 + 1) << "the small card is as wide as its picture";
}

} // namespace
} // namespace kv::app
