/*
 * Drives NewPageModel against a fake browser world, with actions that log their names instead of
 * touching a conversation. Fetches are held back, so a test decides when and with what an answer
 * arrives: after a visit, as a failure, or once the page is gone. Each test builds its own page,
 * so the log and the indexes into the held fetches start from zero.
 */
#include "app/frame/NewPageModel.h"

#include "app/browser/Browser.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {
namespace {

using View = WindowVariables::View;

// The model comes last because it is built from the browser and variables above, and its actions
// write to the log and the fetch list, which must therefore outlive it.
struct Page {
    test::TempDir folder;
    platform::Settings settings{folder.path() / "settings.json"};
    FakeBrowserWorld world;
    std::shared_ptr<Browser> browser = Browser::create(world.environment());
    std::shared_ptr<WindowVariables> variables = std::make_shared<WindowVariables>(browser, settings);
    std::vector<std::string> log;
    std::vector<std::function<void(std::optional<std::string>)>> pendingFetches;
    NewPageModel model{
        browser, variables,
        NewPageActions{
            [this](const BrowserTabPtr&) { log.push_back("clear"); },
            [this](const BrowserTabPtr&, std::function<void(std::optional<std::string>)> done) {
                log.push_back("fetch");
                pendingFetches.push_back(std::move(done));
            },
            [this](const BrowserTabPtr&, const std::string& text) { log.push_back("send " + text); },
        }};
};

TEST(NewPageModelTest, TheOnScreenSteps) {
    struct Case {
        const char* name;
        bool blank;
        View view;
        bool showFullChatBefore;
        std::vector<std::string> log;
        bool showFullChatAfter;
    };
    // Only the second row, a page with the chat, fills the area and calls no action; the others
    // fetch, and just the blank tabs clear first.
    const Case cases[] = {
        {"a blank tab with the chat", true, View::chat, false, {"clear", "fetch"}, false},
        {"a page with the chat fills the area", false, View::chat, false, {}, true},
        {"a blank tab with saved actions", true, View::bookmark, false, {"clear", "fetch"}, false},
        {"a page under the saved actions keeps its conversation",
         false,
         View::bookmark,
         true,
         {"fetch"},
         true},
        {"a page under the memos keeps its conversation", false, View::memo, true, {"fetch"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.variables->setShowFullChat(c.showFullChatBefore);
        BrowserTabPtr tab = page.browser->createTab();
        tab->isBlankTab.set(c.blank);
        page.variables->activeView.set(c.view);
        page.model.cameOnScreen(tab);
        EXPECT_EQ(page.log, c.log);
        EXPECT_EQ(page.variables->showFullChat(), c.showFullChatAfter);
    }
}

TEST(NewPageModelTest, SuggestionsArriveCleanedAndAFailureKeepsTheOldOnes) {
    Page page;
    BrowserTabPtr tab = page.browser->createTab();
    page.model.cameOnScreen(tab);
    ASSERT_EQ(page.pendingFetches.size(), 1u);
    // Numbering and the emoji code are stripped and "Hi" is dropped, so "Read the news" takes
    // third place and "Find a flat" falls beyond the limit.
    page.pendingFetches[0](
        "1. :rocket: Plan a trip\n2. Book a table\n3. Hi\n4. Read the news\n5. Find a flat");
    EXPECT_EQ(page.model.recommendations.get(),
              (std::vector<std::string>{"Plan a trip", "Book a table", "Read the news"}));

    // A failed answer leaves the three suggestions from the first visit.
    page.model.cameOnScreen(tab);
    page.pendingFetches[1](std::nullopt);
    EXPECT_EQ(page.model.recommendations.get().size(), 3u);

    page.model.cameOnScreen(tab);
    page.pendingFetches[2]("ok");
    EXPECT_TRUE(page.model.recommendations.get().empty()); // an answer without usable lines empties them
}

TEST(NewPageModelTest, ChoosingASuggestionSendsItAndEndsTheBlankTab) {
    Page page;
    BrowserTabPtr tab = page.browser->createTab();
    page.model.chooseSuggestion(tab, "Plan a trip");
    EXPECT_FALSE(tab->isBlankTab.get());
    EXPECT_EQ(page.log, (std::vector<std::string>{"send Plan a trip"}));
}

TEST(NewPageModelTest, AnAnswerAfterThePageIsGoneIsDropped) {
    // The page lives in storage of the test's own, marked once the page is gone: an answer that still
    // reached the page would write into the marks (or crash on them).
    constexpr std::byte mark{0xa5};
    // Aligned raw bytes hold the page, so its memory can still be read after the destructor has
    // run.
    alignas(Page) std::array<std::byte, sizeof(Page)> storage;
    std::function<void(std::optional<std::string>)> late;
    {
        Page* page = new (storage.data()) Page;
        page->model.cameOnScreen(page->browser->createTab());
        // The callback is moved out first, since the list holding it dies with the page.
        late = std::move(page->pendingFetches[0]);
        // Placement new has no matching delete here, so the destructor is called by hand.
        page->~Page();
    }
    storage.fill(mark);
    late("1. Plan a trip");
    // One changed byte makes the count fall short of the storage size.
    EXPECT_EQ(std::count(storage.begin(), storage.end(), mark), std::ptrdiff_t(storage.size()))
        << "the late answer touched the page that was gone";
}

} // namespace
} // namespace kv::app
