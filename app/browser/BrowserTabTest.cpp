/*
 * Drives a tab by hand: a fake web view's events are fired in the order a load would raise them, a
 * fake world's timers move on when a test advances them, and the tab's published fields,
 * completions and recorder counts are then read back. Most tests take the tab from a window
 * holding just that one. Those about a tab's end create it without a browser, so that the test
 * holds its last reference and decides when it dies, while the view may live on and still fire
 * events.
 */
#include "app/browser/BrowserTab.h"

#include "app/browser/Browser.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "platform/core/ScopedMainThreadAdoption.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <thread>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;
using namespace std::chrono_literals;

// The order of the members matters: each initializer uses the one above it, and destruction runs
// the other way, so the world goes last. The view is a plain reference into what the tab holds and
// is good only while the tab lives.
struct OneTab {
    FakeBrowserWorld world;
    std::shared_ptr<Browser> browser = Browser::create(world.environment());
    BrowserTabPtr tab = browser->createTab({});
    FakeTabWebView& view = fakeViewOf(*tab);
};

// Keeps every outcome instead of the last, so a completion called twice shows as a size of 2. The
// callback captures this object's address: it must stay in place until no load can call it any
// more.
struct Recorded {
    std::vector<std::shared_ptr<OutcomeV2>> outcomes;
    LoadCompletion completion() {
        return [this](std::shared_ptr<OutcomeV2> outcome) { outcomes.push_back(std::move(outcome)); };
    }
};

std::shared_ptr<OutcomeV2> opened(const std::string& title) {
    return OutcomeV2::make(OutcomeType::success, {"Opened " + title});
}

TEST(BrowserTabTest, ANewTabIsBlankAndFolded) {
    OneTab window;
    const auto& tab = *window.tab;
    EXPECT_EQ(tab.pageTitle.get(), "New tab");
    EXPECT_EQ(tab.pageDisplayTitle.get(), "New tab");
    EXPECT_TRUE(tab.isBlankTab.get());
    EXPECT_TRUE(tab.folded.get());
    EXPECT_TRUE(tab.isQueryFieldFocused.get());
    EXPECT_TRUE(tab.isQueryQuickJumpFieldFocused.get());
    EXPECT_EQ(tab.url.get(), std::nullopt);
    // Both are compared by address: the picker must point to the conversation and the picker of
    // this very tab, not to equal ones elsewhere.
    EXPECT_EQ(tab.actionPickerManager.actionManager, &tab.actionManager());
    EXPECT_EQ(tab.actionPickerManager.actionPickerManager, &tab.actionPickerManager);
    EXPECT_EQ(tab.actionPickerManager.description.get(), "");
    EXPECT_FALSE(tab.actionPickerManager.isMonitoring);
}

TEST(BrowserTabTest, TitlesFollowTheWebView) {
    struct Case {
        const char* name;
        std::optional<std::string> title;
        std::optional<std::string> uri;
        std::string pageTitle;
        std::string displayTitle;
    };
    const Case cases[] = {
        {"a plain title", "Hello", "https://a.example.com/", "Hello", "Hello"},
        {"about:blank reads New tab", "about:blank", "about:blank", "about:blank", "New tab"},
        {"no title: the address, shown by its site", std::nullopt, "https://a.b.example.com/x",
         "https://a.b.example.com/x", "example.com"},
        {"a two-label suffix keeps its site", std::nullopt, "https://news.example.co.uk/",
         "https://news.example.co.uk/", "example.co.uk"},
        {"an address without a site shows its host", std::nullopt, "http://127.0.0.1:8080/p",
         "http://127.0.0.1:8080/p", "127.0.0.1"},
        {"no title and no address", std::nullopt, std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneTab window;
        // The view is given its address and title before the event, because the tab reads them
        // from the view when the load ends. The "x" in the outcome's message must not turn up as
        // the title.
        window.view.currentUri = c.uri;
        window.view.currentTitle = c.title;
        window.view.events.didFinish(opened("x"));
        EXPECT_EQ(window.tab->pageTitle.get(), c.pageTitle);
        EXPECT_EQ(window.tab->pageDisplayTitle.get(), c.displayTitle);
    }
}

TEST(BrowserTabTest, ATitleChangeWithoutTitleShowsTheAddress) {
    OneTab window;
    window.view.currentUri = "https://www.example.org/page";
    window.view.events.onTitleChange(std::nullopt);
    EXPECT_EQ(window.tab->pageTitle.get(), "https://www.example.org/page");
    EXPECT_EQ(window.tab->pageDisplayTitle.get(), "example.org");
    // An empty title is still a title: only an absent one falls back to the address.
    window.view.events.onTitleChange(std::string());
    EXPECT_EQ(window.tab->pageTitle.get(), "");
}

TEST(BrowserTabTest, TheAddressSettlesAfterASecondOfQuiet) {
    OneTab window;
    auto& tab = *window.tab;
    int urlChanges = 0;
    tab.url.changed().connect([&](const auto&) { ++urlChanges; });
    window.view.back = true;
    // Counted from here, so that the check further down sees just the snapshot taken when the
    // address settles.
    const int snapshotsBefore = window.view.snapshots;
    window.view.events.onUrlChange("https://a.test/1");
    window.world.timers.advance(400ms);
    window.view.events.onUrlChange("https://a.test/2");
    window.world.timers.advance(400ms);
    window.view.events.onUrlChange("https://a.test/3");
    // Each change restarts the wait. The last one came at 800 ms, so at 1799 ms the address is
    // still pending, and the next millisecond completes the 1000 ms of quiet.
    window.world.timers.advance(999ms);
    EXPECT_EQ(tab.pendingUrl.get(), "https://a.test/3");
    EXPECT_EQ(tab.url.get(), std::nullopt);
    window.world.timers.advance(1ms);
    EXPECT_EQ(tab.url.get(), "https://a.test/3");
    // Three addresses went by but observers of the settled one heard a single change; the first
    // two never reached it.
    EXPECT_EQ(urlChanges, 1);
    EXPECT_TRUE(tab.canGoBack.get());
    EXPECT_EQ(window.view.snapshots, snapshotsBefore + 1);
    EXPECT_TRUE(tab.screenshot.get());

    // An absent address settles too, but leaves the shown one.
    window.view.events.onUrlChange(std::nullopt);
    window.world.timers.advance(2s);
    EXPECT_EQ(tab.url.get(), "https://a.test/3");
}

TEST(BrowserTabTest, ChatInputIsMatchedAtMostOncePer100MillisecondsWithTheLatestText) {
    OneTab window;
    auto& tab = *window.tab;
    // The first text passes at once and opens a 100 ms window. "ab" is overwritten inside it by
    // "abc", which is delivered when the window ends.
    tab.query.set("a");
    tab.query.set("ab");
    tab.query.set("abc");
    EXPECT_EQ(window.world.matched, std::vector<std::string>{"a"});
    window.world.timers.advance(100ms);
    EXPECT_EQ(window.world.matched, (std::vector<std::string>{"a", "abc"}));
    // Long enough to outlast the window that the delivery of "abc" may have opened too, so "abcd"
    // again passes without waiting.
    window.world.timers.advance(500ms);
    tab.query.set("abcd");
    EXPECT_EQ(window.world.matched, (std::vector<std::string>{"a", "abc", "abcd"}));
}

TEST(BrowserTabTest, NoSubscriptionOutlivesItsTab) {
    FakeBrowserWorld world;
    // The test keeps its own hold on the view, so the callbacks installed by the tab can still be
    // fired after the tab is gone.
    auto view = std::make_shared<FakeTabWebView>();
    {
        auto tab = BrowserTab::create(world.environment(), {}, view, nullptr, RequestRecommendations::no);
        // Leaves an address waiting to settle when the tab dies one line later; the run flag adds
        // a recording update. Neither may keep the tab alive or leave a timer behind.
        view->events.onUrlChange("https://a.test/");
        tab->setAgentIsRunning(true);
    }
    world.timers.advance(5s);
    view->events.didStart();
    view->events.didFinish(opened("x"));
    EXPECT_EQ(world.timers.pendingCount(), 0u);
}

// An agent's task on a worker may hold a closed tab last; the tab, and the web view it holds, then go
// on the main thread, where the web engine requires them to.
TEST(BrowserTabTest, ATabLetGoOnAWorkerGoesOnTheMainThread) {
    // Makes the test's own thread count as the main thread, so that the loop run below is where
    // the tab has to be destroyed.
    platform::ScopedMainThreadAdoption mainThread;
    FakeBrowserWorld world;
    auto view = std::make_shared<FakeTabWebView>();
    const std::weak_ptr<FakeTabWebView> watched = view;
    // The view is moved in, leaving the tab as its sole owner. The weak pointer can therefore tell
    // when the tab itself has been destroyed.
    auto tab =
        BrowserTab::create(world.environment(), {}, std::move(view), nullptr, RequestRecommendations::no);
    // The worker gets the last reference and drops it. Joining first makes the next check certain
    // to come after that release, which may only have queued the destruction.
    std::thread([held = std::move(tab)]() mutable { held.reset(); }).join();
    EXPECT_FALSE(watched.expired()) << "the web view went on the worker";
    // Runs what is queued on the default main context without blocking, and stops as soon as a
    // pass dispatches nothing.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(watched.expired()) << "the tab never went";
}

TEST(BrowserTabTest, LoadStateFollowsTheCoordinator) {
    OneTab window;
    auto& tab = *window.tab;
    // An error is put there first, so that its absence after the start shows that a new load
    // clears it.
    tab.error.set(WebViewError{});
    window.view.events.didStart();
    EXPECT_TRUE(tab.isLoading.get());
    EXPECT_EQ(tab.error.get(), std::nullopt);
    window.view.events.onProgressChange(0.5);
    EXPECT_EQ(tab.loadingProgress.get(), 0.5);
    window.view.forward = true;
    window.view.events.didFinish(opened("x"));
    EXPECT_FALSE(tab.isLoading.get());
    // No progress event said 1.0: the last one was 0.5, and the end of the load fills the rest.
    EXPECT_EQ(tab.loadingProgress.get(), 1.0);
    EXPECT_TRUE(tab.canGoForward.get());
}

TEST(BrowserTabTest, HtmlTextAndAddressesLoad) {
    struct Case {
        const char* name;
        std::string text;
        std::string loaded; // "" when nothing loads
        OutcomeType result;
        std::vector<std::string> messages;
        std::optional<std::string> returned;
    };
    // The first text decodes to "intro", a line of three backticks, the paragraph and a closing
    // fence; just the fenced part is loaded and returned. Without a fence the whole page loads and
    // the returned text is empty but present, unlike the absent value of a failure. Only the html
    // prefix is cut off, and %zz is no valid escape. Addresses without a scheme get https, or http
    // for localhost.
    const Case cases[] = {
        {"an html page with one fenced block loads the block",
         "data:text/html,intro%0A%60%60%60%0A%3Cp%3Ehi%3C%2Fp%3E%0A%60%60%60",
         "html:<p>hi</p>",
         OutcomeType::success,
         {"Created a new webpage."},
         "<p>hi</p>"},
        {"an html page without a block loads whole",
         "data:text/html,%3Cb%3Ex%3C%2Fb%3E",
         "html:<b>x</b>",
         OutcomeType::success,
         {"Created a new webpage."},
         ""},
        {"another text type keeps its prefix",
         "data:text/plain,hello",
         "html:data:text/plain,hello",
         OutcomeType::success,
         {"Created a new webpage."},
         ""},
        {"a broken escape loads nothing",
         "data:text/html,%zz",
         "",
         OutcomeType::failure,
         {"Incorrect html format."},
         std::nullopt},
        {"a host name goes over https",
         "example.com/x",
         "https://example.com/x",
         OutcomeType::unknown,
         {},
         std::nullopt},
        {"localhost goes over http",
         "localhost:8080/a",
         "http://localhost:8080/a",
         OutcomeType::unknown,
         {},
         std::nullopt},
        {"text that makes no address",
         "not an address",
         "",
         OutcomeType::failure,
         {"Cannot open https://not an address"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneTab window;
        Recorded recorded;
        window.tab->loadURLString(c.text, recorded.completion());
        EXPECT_EQ(window.view.loads.empty() ? "" : window.view.loads.back(), c.loaded);
        // Here unknown marks an address whose load has only begun: the completion must be stored,
        // not called. The other cases are decided inside loadURLString, so their outcome is there
        // when it returns.
        if (c.result == OutcomeType::unknown) {
            EXPECT_TRUE(recorded.outcomes.empty());
            EXPECT_TRUE(window.tab->hasPendingDidFinish());
            continue;
        }
        ASSERT_EQ(recorded.outcomes.size(), 1u);
        EXPECT_EQ(recorded.outcomes[0]->result(), c.result);
        EXPECT_EQ(recorded.outcomes[0]->messages(), c.messages);
        const auto value = recorded.outcomes[0]->returnValue();
        EXPECT_EQ(value.string() ? std::optional(*value.string()) : std::nullopt, c.returned);
        EXPECT_FALSE(window.tab->hasPendingDidFinish());
    }
}

TEST(BrowserTabTest, AnAddressLoadCompletesOnceAtTheEndOfItsOwnLoad) {
    OneTab window;
    Recorded first, second;
    window.tab->loadURLString("https://a.test/1", first.completion());
    window.view.events.didStart();
    // Replacing a load calls the first completion at once with a canceled outcome, without waiting
    // for the engine to report the end.
    window.tab->loadURLString("https://a.test/2", second.completion());
    ASSERT_EQ(first.outcomes.size(), 1u);
    EXPECT_EQ(first.outcomes[0]->result(), OutcomeType::canceled);

    // The end of the replaced load is not the end of the second.
    window.view.events.didFinish(OutcomeV2::make(OutcomeType::failure, {"Fail Soft: cancelled"}));
    // The second completion was stored after the only start seen so far, so this end cannot belong
    // to it. It counts only once a start has followed the storing.
    EXPECT_TRUE(second.outcomes.empty());
    window.view.events.didStart();
    window.view.events.didFinish(opened("Two"));
    // A second end finds no stored completion and calls nobody.
    window.view.events.didFinish(opened("again"));
    ASSERT_EQ(second.outcomes.size(), 1u);
    EXPECT_EQ(second.outcomes[0]->messages(), std::vector<std::string>{"Opened Two"});
    EXPECT_EQ(first.outcomes.size(), 1u);
}

TEST(BrowserTabTest, AnAddressLoadThatNeverEndsTimesOut) {
    OneTab window;
    Recorded recorded;
    window.tab->loadURLString("https://a.test/slow", recorded.completion());
    // The limit is 60 s: nothing at 59 s, a failure one second later.
    window.world.timers.advance(59s);
    EXPECT_TRUE(recorded.outcomes.empty());
    window.world.timers.advance(1s);
    ASSERT_EQ(recorded.outcomes.size(), 1u);
    EXPECT_EQ(recorded.outcomes[0]->result(), OutcomeType::failure);
    // The time-out has used up the completion, so the load's real end, coming late, must not call
    // it again.
    window.view.events.didStart();
    window.view.events.didFinish(opened("late"));
    EXPECT_EQ(recorded.outcomes.size(), 1u);
}

TEST(BrowserTabTest, TypedAddressesRunAndReport) {
    struct Case {
        const char* name;
        std::shared_ptr<OutcomeV2> loadOutcome;
        // Empty when the completion must not be called at all, which differs from being called
        // with a failure.
        std::optional<OutcomeType> reported;
        std::vector<std::string> conversation;
    };
    const std::string home = "https://maker.example/";
    // The silent case needs the failing address in the outcome to be the home page set in the
    // environment. It is not the typed address, example.com.
    agent::Dictionary homeInfo{{"NSErrorFailingURLStringKey", home}};
    const Case cases[] = {
        {"success reports the opening", opened("Page"), OutcomeType::success, {"Opened Page"}},
        {"failure reports nothing to the conversation",
         OutcomeV2::make(OutcomeType::failure, {"Fail: x"}),
         OutcomeType::failure,
         {}},
        {"a soft failure on the way to the home page ends silently",
         OutcomeV2::make(OutcomeType::failure, {"Fail Soft: x"}, agent::Value(homeInfo)),
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBrowserWorld world;
        auto environment = world.environment();
        // Set before the browser and its tabs are made, since a tab holds its environment as
        // const.
        environment->makerHomePage = home;
        auto browser = Browser::create(environment);
        auto tab = browser->createTab({});
        Recorded recorded;
        tab->openTypedURL("example.com", recorded.completion());
        // The run begins with the call itself, before the engine reports any start. It must end in
        // all three cases, also when nothing is reported.
        EXPECT_TRUE(tab->agentIsRunning().get());
        fakeViewOf(*tab).events.didStart();
        fakeViewOf(*tab).events.didFinish(c.loadOutcome);
        EXPECT_FALSE(tab->agentIsRunning().get());
        EXPECT_EQ(world.conversations.back()->added, c.conversation);
        ASSERT_EQ(recorded.outcomes.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(recorded.outcomes[0]->result(), *c.reported);
            // The caller learns the result only; the text "Opened Page" goes to the conversation
            // instead.
            EXPECT_TRUE(recorded.outcomes[0]->messages().empty());
        }
    }
}

TEST(BrowserTabTest, ATypedAddressOfAClosedTabCallsNobody) {
    FakeBrowserWorld world;
    auto view = std::make_shared<FakeTabWebView>();
    bool called = false;
    {
        auto tab = BrowserTab::create(world.environment(), {}, view, nullptr, RequestRecommendations::no);
        tab->openTypedURL("example.com", [&](auto) { called = true; });
    }
    view->events.didStart();
    view->events.didFinish(opened("x"));
    // Goes past the 60 s time-out as well, so neither the load's end nor the timer can reach the
    // completion of a tab that is gone.
    world.timers.advance(2min);
    EXPECT_FALSE(called);
}

TEST(BrowserTabTest, EveryRunFlagAssignmentUpdatesTheRecording) {
    struct Case {
        const char* name;
        bool recordSetting;
        std::vector<bool> assignments;
        int starts;
        int stops;
    };
    const Case cases[] = {
        {"recording off", false, {true, false}, 0, 0},
        {"a run starts and ends", true, {true, false}, 1, 1},
        {"twice true asks twice", true, {true, true}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OneTab window;
        window.world.recordAgentPerform = c.recordSetting;
        for (bool running : c.assignments)
            window.tab->setAgentIsRunning(running);
        // Lets work that is due without delay run before the recorder is read.
        window.world.timers.advance(0ms);
        EXPECT_EQ(window.world.recorder->starts, c.starts);
        EXPECT_EQ(window.world.recorder->stops, c.stops);
    }
}

TEST(BrowserTabTest, HistoryMovesRepublishBackAndForwardAtOnce) {
    OneTab window;
    window.view.back = true;
    // No load event follows the move, so the new values can only come from the tab asking the view
    // again right after it.
    window.tab->goForward();
    EXPECT_EQ(window.view.forwards, 1);
    EXPECT_TRUE(window.tab->canGoBack.get());
    window.view.back = false;
    window.view.forward = true;
    window.tab->goBack();
    EXPECT_EQ(window.view.backs, 1);
    EXPECT_FALSE(window.tab->canGoBack.get());
    EXPECT_TRUE(window.tab->canGoForward.get());
}

TEST(BrowserTabTest, AFailedTabGetsNoFavicon) {
    OneTab window;
    window.view.currentUri = "https://www.example.com/a";
    window.browser->updateFavicon("https://example.com/", {{"https://example.com/icon.png", 64, 64}});
    window.view.events.updateFavicons({});
    EXPECT_EQ(window.tab->faviconUrl.get(), "https://example.com/icon.png");
    // With the error set, the same event clears the icon although the window still has one stored.
    window.view.events.onError(WebViewError::timedOut(std::nullopt));
    window.view.events.updateFavicons({});
    EXPECT_EQ(window.tab->faviconUrl.get(), std::nullopt);
}

TEST(BrowserTabTest, SavedFieldsAndContinuousFillFollowTheLoadCycle) {
    struct CountingPasswords : PasswordsAdapter {
        int fills = 0;
        int saves = 0;
        void fillFromMatchingMemo() override { ++fills; }
        void saveCapturedFields() override { ++saves; }
    };
    for (bool continuous : {false, true}) {
        SCOPED_TRACE(continuous ? "continuous fill on" : "continuous fill off");
        OneTab window;
        CountingPasswords passwords;
        passwords.attemptContinuousAutoFill = continuous;
        window.view.passwordsOverride = &passwords;
        window.view.events.didStart();
        EXPECT_EQ(passwords.saves, 1);
        window.view.events.didFinish(opened("x"));
        // The fill is due 100 ms after the load ends: none at 99 ms, then one, provided continuous
        // fill is on.
        window.world.timers.advance(99ms);
        EXPECT_EQ(passwords.fills, 0);
        window.world.timers.advance(1ms);
        EXPECT_EQ(passwords.fills, continuous ? 1 : 0);
        // A settled address ends the continuous fill and saves again.
        window.view.events.onUrlChange("https://a.test/");
        // One second is the settling time of the address. Saves then stand at 2: one from the
        // start of the load and one from here.
        window.world.timers.advance(1s);
        EXPECT_FALSE(passwords.attemptContinuousAutoFill);
        EXPECT_EQ(passwords.saves, 2);
    }
}

} // namespace
} // namespace kv::app
