/*
 * Checks the rows, icons and list height worked out from a window's tabs, and the closing actions
 * that change those tabs. The tests open tabs in a real Browser on top of a fake world, then
 * compare either the rows, written as short strings by describe, or the browser's own lists. Where
 * a tab is filed depends on the selection at that moment, so the order of the tab and selectTab
 * calls is part of each arrangement.
 */
#include "app/navigation/TabListRows.h"

#include "app/browser/fake/FakeTabWebView.h"
#include "app/navigation/TabListActions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::app {
namespace {

// world has to stay declared before browser: the browser is created from its environment, and
// members are destroyed in reverse order, so this handle on the browser goes first.
struct Window {
    FakeBrowserWorld world;
    std::shared_ptr<Browser> browser = Browser::create(world.environment());

    // The two titles differ on purpose, so a test can tell which one a row was filled from.
    BrowserTabPtr tab(const std::string& title, BrowserTabPtr parent = nullptr) {
        auto made = browser->createTab(CreateTabOptions{.parent = std::move(parent)});
        made->pageDisplayTitle.set(title);
        made->pageTitle.set("page " + title);
        return made;
    }
};

// "title@depth" per row, "*" marking the selected row, "+n"/"-n" a folded/unfolded child count.
std::vector<std::string> describe(const std::vector<TabListRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        std::string text = row.title + "@" + std::to_string(row.depth);
        // A row without children gets no count and no fold sign, so its folded state does not show
        // in the string.
        if (row.childCount)
            text += (row.folded ? "+" : "-") + std::to_string(row.childCount);
        if (row.selected)
            text += "*";
        out.push_back(text);
    }
    return out;
}

TEST(TabListRowsTest, RowsFollowTheTabTreeInReverseOrder) {
    struct Case {
        const char* name;
        std::function<void(Window&)> arrange;
        std::vector<std::string> rows;
    } const cases[] = {
        {"three top-level tabs, the last opened selected and first",
         [](Window& w) {
             auto a = w.tab("A");
             // Clearing the selection makes the next tab go to the end of browserTabs instead of
             // before the selected tab. The order is then A, B, C, and the rows show it reversed.
             w.browser->selectTab(nullptr);
             w.tab("B");
             w.browser->selectTab(nullptr);
             w.tab("C");
         },
         {"C@0*", "B@0", "A@0"}},
        {"folded parent with three children shows the count only",
         [](Window& w) {
             auto p = w.tab("P");
             w.tab("c1", p);
             w.tab("c2", p);
             w.tab("c3", p);
             // Folding hides c1, c2 and c3 but keeps their number, hence the single row "P@0+3*".
             p->folded.set(true);
             w.browser->selectTab(p);
         },
         {"P@0+3*"}},
        {"unfolded parent shows its children in order, grandchildren deeper",
         [](Window& w) {
             auto p = w.tab("P");
             auto c1 = w.tab("c1", p);
             w.tab("c2", p);
             w.tab("g", c1);
             // Selecting c1 puts the mark on a nested row: "c1@1-1*" is depth 1, one child,
             // unfolded, selected.
             w.browser->selectTab(c1);
         },
         {"P@0-2", "c1@1-1*", "g@2", "c2@1"}},
        {"new tab is filed before the selected one, so it shows right below it",
         [](Window& w) {
             auto a = w.tab("A");
             w.browser->selectTab(nullptr);
             auto b = w.tab("B");
             w.browser->selectTab(nullptr);
             w.tab("C");
             // browserTabs is A, B, C here. N goes in before the selected B, giving A, N, B, C,
             // which reads C, B, N, A from the top.
             w.browser->selectTab(b);
             openNewTab(*w.browser)->pageDisplayTitle.set("N");
         },
         {"C@0", "B@0", "N@0*", "A@0"}},
        {"without a selection a new tab goes to the end, the top of the list",
         [](Window& w) {
             w.tab("A");
             w.browser->selectTab(nullptr);
             w.browser->createTab(CreateTabOptions{.select = SelectTab::no})->pageDisplayTitle.set("N");
         },
         {"N@0", "A@0"}},
    };
    for (const auto& c : cases) {
        // A fresh window for each case, so no tabs or selection carry over from the one before.
        Window window;
        c.arrange(window);
        EXPECT_EQ(describe(tabListRows(*window.browser)), c.rows) << c.name;
    }
}

// The second row has both a favicon and a file address, which shows that the favicon wins; the
// last shows that a missing address is accepted.
TEST(TabListRowsTest, IconIsFaviconThenLogoForFilesThenNone) {
    struct Case {
        std::optional<std::string> favicon;
        std::optional<std::string> url;
        TabIcon icon;
    } const cases[] = {
        {"https://a.test/icon.png", "https://a.test/", TabIcon::favicon},
        {"https://a.test/icon.png", "file:///tmp/a.html", TabIcon::favicon},
        {std::nullopt, "file:///tmp/a.html", TabIcon::logo},
        {std::nullopt, "https://a.test/", TabIcon::none},
        {std::nullopt, std::nullopt, TabIcon::none},
    };
    Window window;
    auto tab = window.tab("A");
    for (const auto& c : cases) {
        // Both values are set on every pass because the cases share one tab; otherwise a favicon
        // from an earlier row would hide the logo.
        tab->faviconUrl.set(c.favicon);
        tab->url.set(c.url);
        EXPECT_EQ(tabIcon(*tab), c.icon) << c.url.value_or("no url");
    }
}

TEST(TabListRowsTest, ClearClosesEveryChildWithDescendantsAndEmptiesTheList) {
    Window window;
    auto p = window.tab("P");
    auto c1 = window.tab("c1", p);
    window.tab("c2", p);
    // A grandchild, to show that closing c1 takes its descendants along.
    window.tab("g", c1);
    auto other = window.tab("O");
    closeAllChildren(*window.browser, p);
    EXPECT_TRUE(p->children.get().empty());
    // Five tabs were opened; c1, c2 and g are gone, which leaves P and O.
    EXPECT_EQ(window.browser->browserTabs.get().size(), 2u);
    // Only the first letter is compared, so the check covers the order and not the depth, count or
    // selection mark.
    EXPECT_EQ(describe(tabListRows(*window.browser)).front().substr(0, 1), "P") << "O is filed before P";
}

TEST(TabListRowsTest, ClosingTheLastTopLevelTabLeavesOneBlankTabButClosingAChildNever) {
    Window window;
    auto p = window.tab("P");
    auto child = window.tab("c", p);
    // P is still open after this, so one tab remains and no blank one is added.
    closeChildTab(*window.browser, child);
    EXPECT_EQ(window.browser->browserTabs.get().size(), 1u);
    closeTopLevelTab(*window.browser, p);
    const auto& tabs = window.browser->browserTabs.get();
    ASSERT_EQ(tabs.size(), 1u);
    // The count is 1 both before and after P is closed, so identity has to prove that this is a
    // new tab.
    EXPECT_FALSE(sameTab(tabs.front(), p));
    EXPECT_EQ(tabs.front()->pageDisplayTitle.get(), "New tab");
    EXPECT_TRUE(tabs.front()->isBlankTab.get());
    EXPECT_TRUE(sameTab(window.browser->selectedBrowserTab.get(), tabs.front()));
}

TEST(TabListRowsTest, QuickJumpHeightCountsTopLevelTabsLessOne) {
    struct Case {
        std::size_t tabs;
        std::optional<int> height;
    } const cases[] = {{0, std::nullopt}, {1, std::nullopt}, {2, 65}, {5, 260}, {6, 260}};
    for (const auto& c : cases)
        EXPECT_EQ(quickJumpListHeight(c.tabs), c.height) << c.tabs << " tabs";
}

TEST(TabListRowsTest, QuickJumpLeavesOutTheOwnTabAndUsesPageTitles) {
    Window window;
    auto a = window.tab("A");
    window.browser->selectTab(nullptr);
    auto b = window.tab("B");
    // A child of the own tab, which must disappear from the rows together with it.
    window.tab("b1", b);
    window.browser->selectTab(nullptr);
    auto c = window.tab("C");
    std::vector<std::string> titles;
    for (const auto& row : quickJumpRows(*window.browser, *b))
        titles.push_back(row.title + "@" + std::to_string(row.depth));
    EXPECT_EQ(titles, (std::vector<std::string>{"page C@0", "page A@0"}));
    EXPECT_EQ(window.browser->topLevelBrowserTabs.get().size(), 3u) << "children are not counted";
    // Three top-level tabs less the own one leave two rows of 65, so 130; counting b1 would give
    // 195.
    EXPECT_EQ(quickJumpListHeight(window.browser->topLevelBrowserTabs.get().size()), 130);
}

} // namespace
} // namespace kv::app
