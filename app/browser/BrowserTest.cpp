/*
 * Checks how a window keeps its tabs: where a new one is filed, which is selected after a close,
 * how a parent takes its sub-tabs with it, and what the window records of favicons and downloads.
 * Tabs and views are made through a fake world, whose list of conversations shows in which order
 * tabs were created, the placeholder's first. Orders are compared as short strings of letters, one
 * letter for each tab in the list a test names.
 */
#include "app/browser/Browser.h"

#include "app/browser/fake/FakeTabWebView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::app {
namespace {

// The world is declared first because the browser is built from its environment, and so it is also
// destroyed last.
struct Window {
    FakeBrowserWorld world;
    std::shared_ptr<Browser> browser = Browser::create(world.environment());

    // Tabs named by letter, in creation order.
    std::vector<BrowserTabPtr> open(int count, SelectTab select = SelectTab::no) {
        // With the default nothing gets selected, so the tabs stay in creation order.
        std::vector<BrowserTabPtr> made;
        for (int i = 0; i < count; ++i) {
            made.push_back(browser->createTab({.select = select}));
            // Gives the view a page. Closing a tab loads about:blank only into a view that has
            // one, and the closing tests look for that load.
            fakeViewOf(*made.back()).currentUri = "https://a.test/" + std::to_string(i);
        }
        return made;
    }
};

// Letters follow the position in the second list, and the order of the string follows the first. A
// tab missing from the second list adds nothing, so a stray tab has to be caught by a size check
// instead.
std::string names(const std::vector<BrowserTabPtr>& tabs, const std::vector<BrowserTabPtr>& named) {
    std::string text;
    for (const auto& tab : tabs)
        for (std::size_t i = 0; i < named.size(); ++i)
            if (sameTab(tab, named[i]))
                text += static_cast<char>('A' + i);
    return text;
}

TEST(BrowserTest, TabsAreTheSameTabExactlyWhenTheyHoldTheSameWebView) {
    FakeBrowserWorld world;
    auto environment = world.environment();
    auto view = std::make_shared<FakeTabWebView>();
    auto first = BrowserTab::create(environment, {}, view, nullptr, RequestRecommendations::no);
    // A second tab object on the same view: the two must compare equal although they are distinct
    // objects.
    auto second = BrowserTab::create(environment, {}, view, nullptr, RequestRecommendations::no);
    auto other = BrowserTab::create(environment, {}, std::make_shared<FakeTabWebView>(), nullptr,
                                    RequestRecommendations::no);
    view->currentUri = "https://example.com/";
    EXPECT_TRUE(sameTab(first, second));
    EXPECT_FALSE(sameTab(first, other));
}

TEST(BrowserTest, ANewWindowHasNoTabsAndAPlaceholderThatAskedForRecommendations) {
    Window window;
    EXPECT_TRUE(window.browser->browserTabs.get().empty());
    EXPECT_FALSE(window.browser->selectedBrowserTab.get());
    // The unwrapped selection falls back to the placeholder, so it holds a tab even while the
    // plain selection is empty.
    ASSERT_TRUE(window.browser->selectedBrowserTabUnwrapped.get());
    EXPECT_EQ(window.world.conversations.at(0)->recommendationRequests, 1);
    // Closing the placeholder is closing a tab the window does not list.
    window.browser->closeTab(window.browser->selectedBrowserTabUnwrapped.get());
    EXPECT_TRUE(window.browser->browserTabs.get().empty());
}

TEST(BrowserTest, ANewTabIsFiledJustBeforeTheSelectedOne) {
    struct Case {
        const char* name;
        int selected; // index into A, B, C; -1 for none
        SelectTab select;
        const char* order;
        bool newSelected;
    };
    // D takes the place of the selected tab and pushes it back by one. With B selected, ABC
    // becomes ADBC; with A selected, D lands at the front; with no selection it is appended.
    const Case cases[] = {
        {"before the selected tab", 1, SelectTab::no, "ADBC", false},
        {"before the selected tab and selected", 1, SelectTab::yes, "ADBC", true},
        {"at the front when the first is selected", 0, SelectTab::no, "DABC", false},
        {"at the end without a selection", -1, SelectTab::no, "ABCD", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window window;
        auto tabs = window.open(3);
        if (c.selected >= 0)
            window.browser->selectTab(tabs[c.selected]);
        tabs.push_back(window.browser->createTab({.select = c.select}));
        EXPECT_EQ(names(window.browser->browserTabs.get(), tabs), c.order);
        EXPECT_EQ(sameTab(window.browser->selectedBrowserTab.get(), tabs[3]), c.newSelected);
        // Unlike the placeholder, a tab made by createTab does not ask for recommendations here.
        EXPECT_EQ(window.world.conversations.back()->recommendationRequests, 0);
    }
}

TEST(BrowserTest, ClosingATabSelectsTheOneBeforeIt) {
    struct Case {
        const char* name;
        int selected;
        int closed;
        const char* left;
        char nowSelected;
    };
    // Closing C at index 2 of ABCD selects B at index 1. The first tab has none before it, so the
    // selection moves to the new first one, B. Closing a tab that is not selected leaves the
    // selection alone, even though the positions shift.
    const Case cases[] = {
        {"the first, selected", 0, 0, "BCD", 'B'},
        {"the third of four, selected", 2, 2, "ABD", 'B'},
        {"the last, selected", 3, 3, "ABC", 'C'},
        {"one that is not selected", 2, 0, "BCD", 'C'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window window;
        auto tabs = window.open(4);
        window.browser->selectTab(tabs[c.selected]);
        window.browser->closeTab(tabs[c.closed]);
        EXPECT_EQ(names(window.browser->browserTabs.get(), tabs), c.left);
        EXPECT_EQ(names({window.browser->selectedBrowserTab.get()}, tabs), std::string(1, c.nowSelected));
        EXPECT_EQ(fakeViewOf(*tabs[c.closed]).loads.back(), "about:blank");
    }
}

TEST(BrowserTest, ClosingTheOnlyTabLeavesOneNewBlankSelectedTab) {
    Window window;
    auto only = window.browser->createTab({});
    window.browser->closeTab(only);
    EXPECT_TRUE(fakeViewOf(*only).loads.empty()) << "a view that never loaded a page loads nothing to close";
    ASSERT_EQ(window.browser->browserTabs.get().size(), 1u);
    // The window never stays empty after a close: it makes a replacement, which has to be another
    // tab and not the closed one put back.
    const auto& fresh = window.browser->browserTabs.get().front();
    EXPECT_FALSE(sameTab(fresh, only));
    EXPECT_TRUE(sameTab(window.browser->selectedBrowserTab.get(), fresh));
    EXPECT_TRUE(fresh->isBlankTab.get());
    // A second close of the same tab changes nothing.
    window.browser->closeTab(only);
    EXPECT_EQ(window.browser->browserTabs.get().size(), 1u);
}

TEST(BrowserTest, SubTabsAreListedUnderTheirParentAndCloseWithIt) {
    Window window;
    auto parent = window.browser->createTab({});
    auto other = window.browser->createTab({.select = SelectTab::no});
    EXPECT_TRUE(parent->folded.get());
    // The parent is still selected, so the flat list files this tab and the next right before it:
    // BA becomes BCA, then BCDA. The top-level list stays BA, as sub-tabs go into their parent's
    // children.
    auto child = window.browser->createTab({.parent = parent, .select = SelectTab::no, .monologueID = "m-1"});
    auto grandchild = window.browser->createTab({.parent = child, .select = SelectTab::no});
    const std::vector<BrowserTabPtr> named{parent, other, child, grandchild};
    for (const auto& tab : {parent, child, grandchild})
        fakeViewOf(*tab).currentUri = "https://a.test/";

    // Getting a child unfolds the parent, and a tab with a parent is not blank even without a
    // request.
    EXPECT_FALSE(parent->folded.get());
    EXPECT_FALSE(child->isBlankTab.get());
    EXPECT_TRUE(sameTab(child->parent(), parent));
    EXPECT_EQ(names(parent->children.get(), named), "C");
    EXPECT_EQ(names(window.browser->topLevelBrowserTabs.get(), named), "BA");
    EXPECT_EQ(names(window.browser->browserTabs.get(), named), "BCDA");
    EXPECT_EQ(window.world.conversations.back()->monologueID, std::nullopt);
    // Index 0 is the placeholder, 1 the parent, 2 the other tab, 3 the child. The grandchild comes
    // last and does not inherit the child's id.
    EXPECT_EQ(window.world.conversations.at(3)->monologueID, "m-1");

    bool childCancelled = false;
    child->cancelAgentTask = [&] { childCancelled = true; };
    child->setAgentIsRunning(true);
    // Leaves a load pending two levels down. Closing must drop its completion uncalled, where
    // replacing a load would have called it with a canceled outcome.
    grandchild->loadURLString("example.com", [](auto) { FAIL() << "a closed tab's completion ran"; });
    window.browser->closeTab(parent);

    EXPECT_EQ(names(window.browser->browserTabs.get(), named), "B");
    EXPECT_EQ(names(window.browser->topLevelBrowserTabs.get(), named), "B");
    EXPECT_TRUE(childCancelled);
    EXPECT_FALSE(child->agentIsRunning().get());
    // The test still holds the parent, so the weak link would not have expired by itself: closing
    // has to cut the links in both directions.
    EXPECT_FALSE(child->parent());
    EXPECT_TRUE(parent->children.get().empty());
    EXPECT_FALSE(grandchild->hasPendingDidFinish());
    for (const auto& closed : {parent, child, grandchild})
        EXPECT_EQ(fakeViewOf(*closed).loads.back(), "about:blank");
    EXPECT_TRUE(sameTab(window.browser->selectedBrowserTab.get(), other));
}

TEST(BrowserTest, ARequestStartsInTheNewTab) {
    Window window;
    auto tab = window.browser->createTab({.request = "http://127.0.0.1:1/page"});
    EXPECT_FALSE(tab->isBlankTab.get());
    EXPECT_EQ(fakeViewOf(*tab).loads, std::vector<std::string>{"http://127.0.0.1:1/page"});
}

TEST(BrowserTest, TheFaviconClosestTo64PixelsIsKeptOncePerHost) {
    struct Case {
        const char* name;
        std::vector<FaviconUrl> icons;
        std::optional<std::string> stored;
    };
    // What counts is the distance from 64. Sizes 32 and 96 are both 32 away, so the earlier one
    // wins; an icon without sizes is 64 away and still beats 200, which is 136 away.
    const Case cases[] = {
        {"the 64 x 64 one among three", {{"s", 16, 16}, {"m", 64, 64}, {"l", 180, 180}}, "m"},
        {"the earlier of two at equal distance", {{"a", 32, 32}, {"b", 96, 96}}, "a"},
        {"an icon without sizes counts as 0 x 0", {{"none", {}, {}}, {"big", 200, 200}}, "none"},
        {"no icons, no entry", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window window;
        window.browser->updateFavicon("https://www.example.com/a", c.icons);
        // Stored under the host without its www, so both spellings share an entry.
        const auto found = window.browser->favicons.find("example.com");
        EXPECT_EQ(found == window.browser->favicons.end() ? std::nullopt : std::optional(found->second),
                  c.stored);
    }
    Window window;
    window.browser->updateFavicon("https://www.example.com/", {{"first", 64, 64}});
    // Same host once more: the entry already there stays, and the second icon is ignored.
    window.browser->updateFavicon("https://example.com/", {{"second", 64, 64}});
    EXPECT_EQ(window.browser->favicons.size(), 1u);
    EXPECT_EQ(window.browser->favicons["example.com"], "first");
}

TEST(BrowserTest, DownloadEventsReachTheWindowsRecord) {
    Window window;
    auto tab = window.browser->createTab({});
    auto& events = fakeViewOf(*tab).events;
    // Only the addresses of these are used: they stand for the engine's download objects, by which
    // later events find their record.
    int engineDownloads[2];
    events.onNewDownload(std::make_shared<WebViewDownload>(&engineDownloads[0], "/tmp/a"));
    events.onNewDownload(std::make_shared<WebViewDownload>(&engineDownloads[1], "/tmp/b"));
    // The first end of a download decides. The finish after this error leaves it unfinished, and
    // the late error on the other one leaves it without an error.
    events.onDownloadError(&engineDownloads[0], "dropped");
    events.onDownloadFinished(&engineDownloads[0]); // the engine's finish after a failure
    events.onDownloadFinished(&engineDownloads[1]);
    events.onDownloadError(&engineDownloads[1], "late"); // and a failure after a finish
    int unknown = 0;
    // An address that no record has must change nothing and add no entry: the list still holds 2.
    events.onDownloadFinished(&unknown);

    const auto& list = window.browser->downloads.get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->error.get(), "dropped");
    EXPECT_FALSE(list[0]->isFinished.get());
    EXPECT_TRUE(list[1]->isFinished.get());
    EXPECT_EQ(list[1]->error.get(), std::nullopt);
}

} // namespace
} // namespace kv::app
