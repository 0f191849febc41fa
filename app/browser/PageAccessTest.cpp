/*
 * Checks page reading, snapshots and the tab state against a fake accessibility tree, a fake web
 * view and timers moved by hand, so no desktop is needed. Page joins the pieces: the tree and the
 * view carry the same token, and the environment records each request for tree text instead of
 * writing a real tree. Tree reads go to a worker, because the main thread gets only a root that
 * was kept earlier. onWorker blocks the calling thread meanwhile, while whileServing keeps the
 * main loop turning for calls that need an answer from it. The last tests cover the chat lines and
 * the dictionary built from a whole tab.
 */
#include "app/browser/PageAccess.h"

#include "app/browser/Browser.h"
#include "app/browser/TabState.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "platform/core/Base64.h"
#include "platform/core/MainActor.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <stdexcept>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::FakeAccessibilityBackend;

// Stands both in the AXHelp of the fake view node and in the identity of the fake web view. The
// two must stay equal, as they are what links the view to its node in the tree.
constexpr const char* pageToken = "kv-webview-page";

// Our application with one web view whose page is `page` (a node of the fake's format).
std::shared_ptr<FakeAccessibilityBackend> desktopWithPage(json page) {
    // The tree is an application, one view group inside it, and the page inside the view. Pid 100
    // must match the one given to the WebContentLocator in Page.
    const json desktop = {{"apps",
                           {{{"pid", 100},
                             {"root",
                              {{"id", "app"},
                               {"attributes", {{"AXRole", "AXApplication"}}},
                               {"children",
                                {{{"id", "view"},
                                  {"attributes", {{"AXRole", "AXGroup"}, {"AXHelp", pageToken}}},
                                  {"children", {std::move(page)}}}}}}}}}}};
    auto made = FakeAccessibilityBackend::fromJson(desktop.dump());
    // Throws because gtest's ASSERT macros return nothing and so cannot be used in a function with
    // a result. A malformed tree then fails the test that built it.
    if (!made)
        throw std::runtime_error(made.error());
    return std::move(*made);
}

json node(const std::string& id, json attributes, json children = json::array()) {
    return {{"id", id}, {"attributes", std::move(attributes)}, {"children", std::move(children)}};
}

json document(json children, json attributes = json::object()) {
    // Set after the caller's attributes have been taken, so the role is a web area whatever they
    // hold. The fixed id "doc" is what the tree text test expects as the requested root.
    attributes["AXRole"] = "AXWebArea";
    return node("doc", std::move(attributes), std::move(children));
}

// Serves the main loop on this thread (the main actor) until fn, run on a worker, returns.
template <class F> auto whileServing(F fn) {
    // Makes the calling thread the main actor, so that work the worker posts to the main thread is
    // run by the loop below.
    platform::MainActor::adoptCurrentThread();
    auto result = std::async(std::launch::async, std::move(fn));
    // Iterates without blocking, so the worker's result is looked at again after each round. A
    // blocking iteration could sleep on after the worker has finished, with no event left to wake
    // it.
    while (result.wait_for(0s) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE);
    return result.get();
}

// Lets posted work that nobody waits for any more run out.
void drainMainLoop() {
    // An iteration returns false once nothing was ready to run, so this ends as soon as the queue
    // is empty and does not wait for timers still to come.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

struct Page {
    // Everything the PageAccess needs is set before it is built on the last line: locator, tree
    // writer, wait limit and the view's identity. The tree writer captures this, so a Page must
    // stay where it was constructed; the tests create it as a local and never move it.
    explicit Page(json page) : fake(desktopWithPage(std::move(page))) {
        auto environment = world.environment();
        environment->webContentLocator = std::make_shared<WebContentLocator>(fake, 100);
        environment->pageTreeText = [this](const agent::UIElement& root, std::optional<platform::Rect> clip,
                                           TreeLinks links) -> std::optional<std::string> {
            // Records root, clip and links as they arrive, and the fixed answer "<tree/>" lets a
            // test recognise that the text passed through unchanged.
            treeRequests.push_back({fake->idOf(root.node()), clip, links});
            return "<tree/>";
        };
        // Short, so that the test in which the worker waits in vain for a snapshot takes
        // milliseconds.
        environment->mainThreadWait = 50ms;
        this->environment = environment;
        view->identity = std::make_shared<WebContentIdentity>(pageToken);
        access = std::make_shared<PageAccess>(environment, view);
    }
    struct TreeRequest {
        std::string root;
        std::optional<platform::Rect> clip;
        TreeLinks links;
    };
    FakeBrowserWorld world;
    std::shared_ptr<FakeAccessibilityBackend> fake;
    std::shared_ptr<BrowserEnvironment> environment;
    // The fixture has to own the view, since PageAccess holds it only weakly. Without this pointer
    // the page would look closed.
    std::shared_ptr<FakeTabWebView> view = std::make_shared<FakeTabWebView>();
    std::shared_ptr<PageAccess> access;
    std::vector<TreeRequest> treeRequests;
};

// Blocks the caller until fn returns and does not serve the main loop. Fit for reads of the fake
// tree; a call that waits for the main thread belongs in whileServing.
template <class F> auto onWorker(F fn) {
    return std::async(std::launch::async, std::move(fn)).get();
}

// Traced through the levels: the root gives "Page Shop", its children give Go, Search, Count,
// Advertisement and "sponsored ad", and only then come News and Deal from the level below. Buy now
// and Win are missing because their parents are web areas whose descriptions hold an ad phrase.
// "Advertisement" alone is no such phrase, and the group with a matching description is not a web
// area.
TEST(PageAccessTest, FlatTextReadsEachElementsTextsInOrderAndLeavesAdvertisementsOut) {
    const json page = document(
        {node("go", {{"AXRole", "AXButton"}, {"AXTitle", "Go"}, {"AXDescription", ""}}),
         node("search", {{"AXRole", "AXTextField"}, {"AXValue", ""}, {"AXPlaceholderValue", "Search"}}),
         node("password",
              {{"AXRole", "AXTextField"}, {"AXSubrole", "AXSecureTextField"}, {"AXValue", "hunter2"}}),
         node("count", {{"AXRole", "AXSlider"}, {"AXValue", 3}, {"AXDescription", "Count"}}),
         node("sponsored", {{"AXRole", "AXWebArea"}, {"AXDescription", "SPONSORED AD"}},
              {node("buy", {{"AXRole", "AXStaticText"}, {"AXValue", "Buy now"}})}),
         node("thirdParty", {{"AXRole", "AXWebArea"}, {"AXDescription", "3rd Party Ad Content"}},
              {node("win", {{"AXRole", "AXStaticText"}, {"AXValue", "Win"}})}),
         node("advert", {{"AXRole", "AXWebArea"}, {"AXDescription", "Advertisement"}},
              {node("news", {{"AXRole", "AXStaticText"}, {"AXValue", "News"}})}),
         node("group", {{"AXRole", "AXGroup"}, {"AXDescription", "sponsored ad"}},
              {node("deal", {{"AXRole", "AXStaticText"}, {"AXValue", "Deal"}})})},
        {{"AXDescription", "Page"}, {"AXTitle", "Shop"}});
    Page fixture(page);
    // Breadth first; per element description, value, title, placeholder; only texts that say
    // something; a number is no text; a password field's value never; only web areas are ad frames.
    EXPECT_EQ(onWorker([&] { return fixture.access->findWebAreaElement(); }),
              "Page Shop Go Search Count Advertisement sponsored ad News Deal");
    EXPECT_EQ(fixture.fake->liveReads(fixture.fake->node("buy")), 0u) << "an ad frame is not descended";
}

TEST(PageAccessTest, FlatTextStopsAfterAThousandElementsTakenBreadthFirst) {
    // 40 groups of 40 leaves make 1600 leaves, with the root and groups 1641 elements, so the
    // limit of 1000 falls among the leaves. Every text carries its indexes, which shows exactly
    // where reading stopped.
    json groups = json::array();
    for (int i = 0; i < 40; ++i) {
        json leaves = json::array();
        for (int j = 0; j < 40; ++j)
            leaves.push_back(node("leaf" + std::to_string(i) + "-" + std::to_string(j),
                                  {{"AXRole", "AXStaticText"},
                                   {"AXValue", "leaf " + std::to_string(i) + "-" + std::to_string(j)}}));
        groups.push_back(node("group" + std::to_string(i),
                              {{"AXRole", "AXGroup"}, {"AXDescription", "group " + std::to_string(i)}},
                              std::move(leaves)));
    }
    Page fixture(document(std::move(groups)));
    const std::string text = onWorker([&] { return fixture.access->findWebAreaElement(); });
    // The root, 40 groups, then the first 959 leaves in order: 23 * 40 + 38 is the 959th.
    EXPECT_NE(text.find("group 39 leaf 0-0 "), std::string::npos);
    // Counted from zero this leaf has index 23 * 40 + 38 = 958, so it is the 959th, and 1 + 40 +
    // 959 = 1000. The next one, 23-39, would be element 1001.
    EXPECT_NE(text.find(" leaf 23-38"), std::string::npos);
    EXPECT_EQ(text.find("leaf 23-39"), std::string::npos);
    EXPECT_EQ(text.find("leaf 39-39"), std::string::npos);
}

TEST(PageAccessTest, WithoutARootThereIsNothingToRead) {
    // The view is there with the right token, but what it contains is a group and not a web area,
    // so no root is found. Each read then has its own empty answer, and the tree writer must not
    // be called at all.
    Page fixture(node("notAPage", {{"AXRole", "AXGroup"}}));
    EXPECT_FALSE(onWorker([&] { return fixture.access->webViewElement(); }));
    EXPECT_EQ(onWorker([&] { return fixture.access->findWebAreaElement(); }), "");
    EXPECT_EQ(
        onWorker([&] { return fixture.access->webViewElementAsync(TreeScope::visible, TreeLinks::on); }),
        std::nullopt);
    EXPECT_EQ(onWorker([&] { return fixture.access->focusedElementDescription(); }), "");
    EXPECT_TRUE(fixture.treeRequests.empty());
}

TEST(PageAccessTest, TheRootIsOneElementObjectAndTheMainThreadOnlyGetsTheKeptOne) {
    Page fixture(document({node("text", {{"AXRole", "AXStaticText"}, {"AXValue", "Hi"}})}));
    platform::MainActor::adoptCurrentThread();
    EXPECT_FALSE(fixture.access->webViewElement()) << "nothing kept yet, and the bus is not asked";
    EXPECT_EQ(fixture.fake->totalLiveReads(), 0u);

    auto first = onWorker([&] { return fixture.access->webViewElement(); });
    auto second = onWorker([&] { return fixture.access->webViewElement(); });
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->sameObject(*second));
    // The worker's reads above have raised the counters. Starting again from zero makes the last
    // check count only what the main thread's call does.
    fixture.fake->resetCounters();
    auto onMain = fixture.access->webViewElement();
    ASSERT_TRUE(onMain);
    EXPECT_TRUE(onMain->sameObject(*first));
    EXPECT_EQ(fixture.fake->totalLiveReads(), 0u);
}

TEST(PageAccessTest, TreeTextIsBoundedByTheRootsFrameUnlessTheWholeTreeIsAsked) {
    json page = document({});
    // The frame is a key of the node itself, beside its attributes, in the order x, y, width,
    // height. The same four numbers return as the expected clip.
    page["frame"] = {10, 80, 800, 600};
    Page fixture(page);
    struct Case {
        const char* name;
        TreeScope scope;
        TreeLinks links;
        std::optional<platform::Rect> clip;
        TreeLinks passedLinks;
    };
    const Case cases[] = {
        {"visible with links", TreeScope::visible, TreeLinks::on, platform::Rect(10, 80, 800, 600),
         TreeLinks::on},
        {"visible without links", TreeScope::visible, TreeLinks::off, platform::Rect(10, 80, 800, 600),
         TreeLinks::off},
        {"entire tree: no clip, no links", TreeScope::entire, TreeLinks::on, std::nullopt, TreeLinks::off},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One fixture serves all cases, so the requests of the previous case have to go before the
        // check for exactly one request.
        fixture.treeRequests.clear();
        EXPECT_EQ(onWorker([&] { return fixture.access->webViewElementAsync(c.scope, c.links); }), "<tree/>");
        ASSERT_EQ(fixture.treeRequests.size(), 1u);
        EXPECT_EQ(fixture.treeRequests[0].root, "doc");
        EXPECT_EQ(fixture.treeRequests[0].clip, c.clip);
        EXPECT_EQ(fixture.treeRequests[0].links, c.passedLinks);
    }
}

TEST(PageAccessTest, SnapshotsTryTwiceWithADelay) {
    using Reply = std::optional<std::expected<platform::Image, std::string>>;
    // A reply has two levels: an image or an error text is an answer, while an empty optional,
    // used in the blocking test below, leaves the request pending.
    const Reply image = std::expected<platform::Image, std::string>(platform::Image(8, 6));
    const Reply failure = std::expected<platform::Image, std::string>(std::unexpected(std::string("busy")));
    struct Case {
        const char* name;
        std::optional<std::string> uri;
        std::vector<Reply> replies;
        int attempts;
        bool answeredBeforeTheDelay;
        bool gotImage;
    };
    const Case cases[] = {
        {"no page loaded: no attempt", std::nullopt, {}, 0, true, false},
        {"first attempt succeeds", "http://127.0.0.1/", {image}, 1, true, true},
        {"second attempt succeeds", "http://127.0.0.1/", {failure, image}, 2, false, true},
        {"both attempts fail", "http://127.0.0.1/", {failure, failure}, 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so the count of attempts and the timers start from zero.
        Page fixture(document({}));
        fixture.view->currentUri = c.uri;
        fixture.view->snapshotReplies = c.replies;
        std::optional<std::optional<platform::Image>> result;
        fixture.access->screenshot([&](std::optional<platform::Image> shot) { result = std::move(shot); });
        EXPECT_EQ(result.has_value(), c.answeredBeforeTheDelay);
        // The retry is due after 300 ms, and the clock stops at 299 to prove that it does not come
        // early. With replies {failure, image} there is no result at 0 or 299 ms, and the image
        // arrives with the last millisecond.
        fixture.world.timers.advance(299ms);
        EXPECT_EQ(result.has_value(), c.answeredBeforeTheDelay);
        fixture.world.timers.advance(1ms);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->has_value(), c.gotImage);
        EXPECT_EQ(fixture.view->snapshots, c.attempts);
    }
}

TEST(PageAccessTest, BlockingSnapshotWaitsForTheMainThreadOnlySoLong) {
    Page fixture(document({}));
    fixture.view->currentUri = "http://127.0.0.1/";
    // The snapshot is taken on the main thread while the worker waits, so the loop must be served
    // here. With onWorker the wait would run out.
    auto shot = whileServing([&] { return fixture.access->screenshotBlocking(); });
    ASSERT_TRUE(shot);
    // No reply was scripted, so this is the fake view's default image, 4 wide.
    EXPECT_EQ(shot->width(), 4);

    // The main thread does not come round: none after the wait.
    fixture.view->snapshotReplies = {std::nullopt};
    auto late = whileServing([&] { return fixture.access->screenshotBlocking(); });
    EXPECT_FALSE(late);
    ASSERT_EQ(fixture.view->pendingSnapshots.size(), 1u);
    // The worker has long returned when the answer comes, so whatever the callback writes to must
    // outlive the call that asked.
    fixture.view->pendingSnapshots[0](platform::Image(2, 2)); // the late answer is dropped
    drainMainLoop();

    // On the main thread itself it cannot wait: none at once, no snapshot asked for.
    const int before = fixture.view->snapshots;
    // whileServing has made this thread the main actor, so the call must return without waiting.
    // The loop is drained before the count is compared, as a request that had been posted would
    // show up only then.
    EXPECT_FALSE(fixture.access->screenshotBlocking());
    drainMainLoop();
    EXPECT_EQ(fixture.view->snapshots, before);
}

TEST(PageAccessTest, OuterHtmlIsTheScriptsTextOrNone) {
    Page fixture(document({}));
    std::optional<std::optional<std::string>> html;
    fixture.view->scriptResult = "<html></html>";
    fixture.access->getOuterHTML([&](std::optional<std::string> text) { html = std::move(text); });
    ASSERT_TRUE(html);
    EXPECT_EQ(*html, "<html></html>");
    EXPECT_EQ(fixture.view->scripts.back(), "document.documentElement.outerHTML");
    fixture.view->scriptResult = std::unexpected(std::string("TypeError"));
    // html still holds the first answer here, so finding none afterwards proves that the callback
    // ran again and that a script error becomes none, not an empty text.
    fixture.access->getOuterHTML([&](std::optional<std::string> text) { html = std::move(text); });
    EXPECT_EQ(*html, std::nullopt);
}

TEST(TabStateTest, ChatLinesAreTheLastTenItemsLastLines) {
    struct Case {
        const char* name;
        std::vector<ChatItem> items;
        std::string expected;
    };
    auto numbered = [](int count) {
        std::vector<ChatItem> items;
        for (int i = 1; i <= count; ++i)
            items.push_back(
                {i % 2 ? ChatItemOwner::user : ChatItemOwner::agent, "line " + std::to_string(i)});
        return items;
    };
    // Lines are joined by a line feed with none at the end. Within an item the last line that is
    // not empty counts: "a\n\nb\n\n\n" gives b. An item without such a line still takes up a line
    // with its owner.
    const Case cases[] = {
        {"none", {}, ""},
        {"twelve: the last ten", numbered(12),
         "user: line 3\nagent: line 4\nuser: line 5\nagent: line 6\nuser: line 7\nagent: line 8\n"
         "user: line 9\nagent: line 10\nuser: line 11\nagent: line 12"},
        {"two lines and a line feed: the second line",
         {{ChatItemOwner::agent, "first\nsecond\n"}},
         "agent: second"},
        {"empty lines skipped", {{ChatItemOwner::user, "a\n\nb\n\n\n"}}, "user: b"},
        {"no text", {{ChatItemOwner::user, "\n\n"}, {ChatItemOwner::agent, ""}}, "user: \nagent: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chatMessageLines(c.items), c.expected);
    }
}

TEST(TabStateTest, DictionaryOfTheTabsState) {
    // The focused element is given as a reference to a node by id, so the description read from it
    // has to come from the field, "Email".
    json page = document({node("field", {{"AXRole", "AXTextField"}, {"AXDescription", "Email"}})},
                         {{"AXFocusedUIElement", {{"node", "field"}}}});
    page["frame"] = {0, 0, 640, 480};
    Page fixture(page);
    auto browser = Browser::create(fixture.environment);
    // The tab gets the fixture's view, and the browser its environment, so the tab's page is found
    // in the same fake tree and its tree text comes from the same recorder.
    auto tab = browser->createTab({.webView = fixture.view});
    // The view's address decides whether a snapshot is attempted at all; the url and title set on
    // the tab are the texts expected in the dictionary. Both sides are needed for a complete
    // state.
    fixture.view->currentUri = "http://127.0.0.1/login";
    tab->url.set("http://127.0.0.1/login");
    tab->pageTitle.set("Login");
    auto& items = fixture.world.conversations.back()->items;
    for (int i = 1; i <= 12; ++i)
        items.push_back({ChatItemOwner::user, "message " + std::to_string(i)});

    // The state includes a snapshot, which only the main thread can take, so the call runs on a
    // worker while this thread serves the loop.
    auto state = whileServing([&] { return getTabState(tab); });
    EXPECT_EQ(state.size(), 7u);
    EXPECT_EQ(state["state"], "initial");
    EXPECT_EQ(state["url"], "http://127.0.0.1/login");
    EXPECT_EQ(state["page_title"], "Login");
    EXPECT_NE(state["focused_element"].find("Email"), std::string::npos) << state["focused_element"];
    // The first 16 characters are "user: message 3" and its line feed: of twelve messages the last
    // ten remain, so the text must begin with the third.
    EXPECT_EQ(state["chatMessage"].substr(0, 16), "user: message 3\n");
    EXPECT_EQ(state["atre"], "<tree/>");
    const auto png = platform::base64Decode(state["image"]);
    ASSERT_TRUE(png);
    const auto decoded = platform::Image::decode(*png);
    ASSERT_TRUE(decoded) << "the snapshot as PNG in base 64";
    EXPECT_EQ(decoded->width(), 4);
}

} // namespace
} // namespace kv::app
