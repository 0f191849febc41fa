/*
 * Exercises the locator against a fake accessibility tree given as JSON, with no real bus or
 * browser. Desktop pairs the fake with a locator for process 100 and sends its calls to a worker
 * thread, since the locator refuses the main one. The tests change the tree between calls and then
 * look at the returned node, the number of walks and the fake's read counters, which show what was
 * kept and what was asked for again. They cover finding, keeping, losing, limits and refusals.
 */
#include "app/browser/WebContentLocator.h"

#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "platform/core/MainActor.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace kv::app {
namespace {

using platform::AxValue;
using platform::FakeAccessibilityBackend;
using platform::NodeHandle;

// Our application: a window with a toolbar and two web views, the second one's page one level
// further down (as when the engine wraps it), and a page that holds a node carrying a view token of
// its own (a page can say anything about itself).
constexpr const char* application = R"json({"apps": [{"pid": 100, "root": {
  "id": "app", "attributes": {"AXRole": "AXApplication"}, "children": [
    {"id": "window", "attributes": {"AXRole": "AXWindow"}, "children": [
      {"id": "toolbar", "attributes": {"AXRole": "AXToolbar"}, "children": [
        {"id": "back", "attributes": {"AXRole": "AXButton", "AXTitle": "Back"}}]},
      {"id": "area", "attributes": {"AXRole": "AXGroup"}, "children": [
        {"id": "view1", "attributes": {"AXRole": "AXGroup", "AXDescription": "Kevolta WebView",
                                       "AXHelp": "kv-webview-one"}, "children": [
          {"id": "doc1", "attributes": {"AXRole": "AXWebArea"}, "children": [
            {"id": "button1", "attributes": {"AXRole": "AXButton", "AXHelp": "kv-webview-forged"}}]}]},
        {"id": "view2", "attributes": {"AXRole": "AXGroup", "AXDescription": "Kevolta WebView",
                                       "AXHelp": "kv-webview-two"}, "children": [
          {"id": "wrapper2", "attributes": {"AXRole": "AXGroup"}, "children": [
            {"id": "doc2", "attributes": {"AXRole": "AXWebArea"}, "children": [
              {"id": "text2", "attributes": {"AXRole": "AXStaticText", "AXValue": "Two"}}]}]}]},
        {"id": "view3", "attributes": {"AXRole": "AXGroup", "AXDescription": "Kevolta WebView",
                                       "AXHelp": "kv-webview-empty"}}]}]}]}},
  {"pid": 200, "root": {"id": "other", "attributes": {"AXRole": "AXApplication"}, "children": [
    {"id": "otherView", "attributes": {"AXRole": "AXGroup", "AXHelp": "kv-webview-one"}}]}}]})json";

// Runs fn off the main thread.
template <class F> auto onWorkerThread(F fn) {
    // std::launch::async forces a new thread; a deferred task would run in get() on the calling
    // thread. get() also waits for the end, so lambdas that capture locals by reference stay
    // valid.
    return std::async(std::launch::async, std::move(fn)).get();
}

std::shared_ptr<FakeAccessibilityBackend> makeFake() {
    auto made = FakeAccessibilityBackend::fromJson(application);
    // A mistake in the JSON above ends the test with the parser's message instead of a null fake.
    if (!made)
        throw std::runtime_error(made.error());
    return std::move(*made);
}

struct Desktop {
    std::expected<NodeHandle, LocateError> locate(const WebContentIdentity& identity) {
        return onWorkerThread([&] { return locator.locate(identity); });
    }
    std::shared_ptr<FakeAccessibilityBackend> fake = makeFake();
    // Must stay declared after fake: members are initialised in order of declaration, and the
    // locator takes the finished fake.
    WebContentLocator locator{fake, 100};
};

TEST(WebContentLocatorTest, FindsThePageRootOfEachView) {
    struct Case {
        const char* name;
        const char* token;
        std::expected<std::string, LocateError> expected;
    };
    // The last row uses the token button1 carries inside doc1. The walk for views does not enter
    // page content, so that token is reported as having no view, just like one that is nowhere in
    // the tree.
    const Case cases[] = {
        {"page root right below the view", "kv-webview-one", "doc1"},
        {"page root one level further down", "kv-webview-two", "doc2"},
        {"a view without a page", "kv-webview-empty", std::unexpected(LocateError::noDocument)},
        {"no view carries the token", "kv-webview-missing", std::unexpected(LocateError::noWebView)},
        {"a token a page gives itself is not a view", "kv-webview-forged",
         std::unexpected(LocateError::noWebView)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree and locator for each row, so that entries kept from an earlier row cannot
        // answer a later one.
        Desktop desktop;
        const auto found = desktop.locate(WebContentIdentity(c.token));
        if (c.expected) {
            ASSERT_TRUE(found) << toString(found.error());
            EXPECT_EQ(desktop.fake->idOf(*found), *c.expected);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error(), c.expected.error());
        }
    }
}

TEST(WebContentLocatorTest, NeverReadsPageContentWhileLookingForViews) {
    Desktop desktop;
    ASSERT_TRUE(desktop.locate(WebContentIdentity("kv-webview-one")));
    ASSERT_TRUE(desktop.locate(WebContentIdentity("kv-webview-two")));
    // These nodes lie below doc1 and doc2. Finding a page root ends at the root, so a read of
    // either would mean that the search went into the page.
    for (const char* id : {"button1", "text2"})
        EXPECT_EQ(desktop.fake->liveReads(desktop.fake->node(id)), 0u) << id;
    // otherView carries the same token as view1 but belongs to process 200.
    EXPECT_EQ(desktop.fake->liveReads(desktop.fake->node("otherView")), 0u) << "another process";
}

TEST(WebContentLocatorTest, KeepsWhatItFoundUntilThePageChanges) {
    Desktop desktop;
    WebContentIdentity one("kv-webview-one");
    ASSERT_EQ(desktop.fake->idOf(*desktop.locate(one)), "doc1");
    ASSERT_TRUE(desktop.locate(WebContentIdentity("kv-webview-two")));
    EXPECT_EQ(desktop.locator.applicationWalks(), 1u) << "the first walk found both views";

    // From here the counters show the second call alone.
    desktop.fake->resetCounters();
    EXPECT_EQ(desktop.fake->idOf(*desktop.locate(one)), "doc1");
    EXPECT_EQ(desktop.fake->liveReads(desktop.fake->node("view1")), 0u) << "kept: only the root is checked";

    // A committed page in another web process: a new root below the same view.
    desktop.fake->set("view1", "AXChildren", AxValue(AxValue::List{AxValue(desktop.fake->node("doc2"))}));
    // doc1 still has button1 below it, so the kept root passes its check although view1 now leads
    // to doc2.
    EXPECT_EQ(desktop.fake->idOf(*desktop.locate(one)), "doc1") << "nothing committed yet";
    // This reports a committed page, which makes the next call search below the kept view again.
    one.contentCommitted();
    EXPECT_EQ(desktop.fake->idOf(*desktop.locate(one)), "doc2");
    EXPECT_EQ(desktop.locator.applicationWalks(), 1u) << "the view itself is not searched for again";
}

TEST(WebContentLocatorTest, FindsTheRootAgainWhenTheKeptOneLostItsChildren) {
    Desktop desktop;
    WebContentIdentity one("kv-webview-one");
    ASSERT_TRUE(desktop.locate(one));
    // No commit is reported in this test, so the empty child list is the one sign that doc1 is out
    // of date.
    desktop.fake->set("doc1", "AXChildren", AxValue(AxValue::List{}));
    desktop.fake->set("view1", "AXChildren", AxValue(AxValue::List{AxValue(desktop.fake->node("doc2"))}));
    EXPECT_EQ(desktop.fake->idOf(*desktop.locate(one)), "doc2");
}

TEST(WebContentLocatorTest, SearchesAgainForAViewThatWentAway) {
    Desktop desktop;
    WebContentIdentity one("kv-webview-one");
    ASSERT_TRUE(desktop.locate(one));
    // With the root and its view both dead, nothing kept can be used. The locator walks the
    // application a second time, which the count of 2 below confirms.
    desktop.fake->kill("doc1");
    desktop.fake->kill("view1");
    const auto found = desktop.locate(one);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), LocateError::noWebView);
    EXPECT_EQ(desktop.locator.applicationWalks(), 2u);
}

TEST(WebContentLocatorTest, StopsAtItsLimits) {
    Desktop desktop;
    // Counted from the application at 0, the window is at 1, the group "area" at 2 and the views
    // at 3, one level past this limit.
    WebContentLocator shallow(desktop.fake, 100, {.maxDepth = 2});
    // In breadth-first order the first four nodes are app, window, toolbar and area, so the budget
    // is used up before a view is read.
    WebContentLocator small(desktop.fake, 100, {.maxNodes = 4});
    EXPECT_EQ(onWorkerThread([&] { return shallow.locate(WebContentIdentity("kv-webview-one")); }).error(),
              LocateError::noWebView)
        << "the views are three levels down";
    EXPECT_EQ(onWorkerThread([&] { return small.locate(WebContentIdentity("kv-webview-one")); }).error(),
              LocateError::noWebView);
}

TEST(WebContentLocatorTest, RefusesTheMainThread) {
    Desktop desktop;
    // Makes the test's own thread the main one. The locator is then called directly, because
    // Desktop::locate would move the call to a worker.
    platform::MainActor::adoptCurrentThread();
    const auto found = desktop.locator.locate(WebContentIdentity("kv-webview-one"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), LocateError::mainThread);
    // The refusal has to come before the first request, as a request from the main thread would
    // wait for itself.
    EXPECT_EQ(desktop.fake->totalLiveReads(), 0u);
}

TEST(WebContentLocatorTest, WithoutOurApplicationOnTheBus) {
    Desktop desktop;
    // The JSON holds processes 100 and 200, so 999 has no application.
    WebContentLocator elsewhere(desktop.fake, 999);
    EXPECT_EQ(onWorkerThread([&] { return elsewhere.locate(WebContentIdentity("kv-webview-one")); }).error(),
              LocateError::noApplication);
}

} // namespace
} // namespace kv::app
