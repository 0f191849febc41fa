// The agents' read access to real tabs on loopback pages: each tab's page root found on the
// accessibility bus (two tabs on one address, tabs on different addresses, a tab in the background,
// a navigation to another site), the root's frames against the page's own layout, snapshots from
// the main thread and from a worker (also while the main thread is busy), and which tab is in front
// with two windows.

#include "app/browser/PageAccess.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using desktop::BrowserDesktopWindow;
using desktop::serveUntil;

// The button is placed absolutely in a body without margin, so its client rectangle is exactly
// left 50, top 40, 120 wide and 30 high. FramesAreThePagesLayoutOnScreen adds these numbers to the
// view's origin; a change here has to be made there too.
constexpr const char* alphaPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Alpha</title></head>
<body style="margin:0"><button id="ok" style="position:absolute; left:50px; top:40px; width:120px; height:30px">Alpha button</button>
<p style="position:absolute; left:50px; top:120px">Alpha text</p></body></html>)html";

constexpr const char* bravoPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Bravo</title></head><body><p>Bravo text</p></body></html>)html";

constexpr const char* charliePage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Charlie</title></head><body><p>Charlie text</p></body></html>)html";

// Runs fn on a worker while this thread serves the main loop; its result.
template <class F> auto offMain(F fn) -> std::invoke_result_t<F> {
    auto result = std::async(std::launch::async, std::move(fn));
    // Polling with a zero wait keeps this thread in the main loop while the worker runs. Going
    // straight to get() would block it, and a worker that waits for the main thread, as
    // screenshotBlocking does, could then only time out.
    serveUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 120s);
    return result.get();
}

// Asks until the page text holds `text` (the page's tree appears on the bus a little after the
// load ends); the text last read.
std::string pageTextOnceItHolds(BrowserTab& tab, const std::string& text) {
    // Capturing by reference holds because offMain returns only after the worker has ended, so tab
    // and text outlive every use.
    return offMain([&] {
        std::string last;
        // At most 100 reads with 200 ms between them, so about 20 seconds of pauses, well inside
        // the 120 seconds offMain serves the loop. Running out is no failure here: the caller gets
        // the last text and checks it, and can print it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            last = tab.pageAccess().findWebAreaElement();
            if (last.find(text) != std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        return last;
    });
}

class PageAccessDesktop : public ::testing::Test {
protected:
    // Without the desktop pieces this returns early and leaves the servers, options and locator
    // null. Each test therefore has KV_REQUIRE_DESKTOP() as its first statement, ahead of
    // makeWindow(), which dereferences options.
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        desktop::startBrowserDesktop();
        // Each stream is a temporary that closes at the end of its statement, so the pages are
        // completely written before a server can hand them out.
        std::ofstream(pages.path() / "alpha.html") << alphaPage;
        std::ofstream(pages.path() / "bravo.html") << bravoPage;
        std::ofstream(pages.path() / "charlie.html") << charliePage;
        kv::test::StubServer::Options stubOptions;
        stubOptions.staticDir = pages.path();
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        // A second server on the same directory: the same files under another port, which
        // otherSitePage combines with another host name.
        otherSite = std::make_unique<kv::test::StubServer>(stubOptions);
        options = std::make_shared<WebViewOptions>();
        // The backend is made on a worker while this thread goes on serving the main loop. A
        // failed creation becomes a null pointer, so that the assertion below can report it on the
        // test's own thread.
        auto backend = offMain([]() -> std::shared_ptr<platform::AccessibilityBackend> {
            auto made = platform::AtspiBackend::create();
            return made ? std::shared_ptr<platform::AccessibilityBackend>(std::move(*made)) : nullptr;
        });
        // A fatal failure in SetUp keeps gtest from running the test body, so no test gets to use
        // a null locator.
        ASSERT_TRUE(backend) << "no accessibility bus";
        // The locator looks in our own process, because the windows under test live in the test
        // program itself.
        locator = std::make_shared<WebContentLocator>(backend, ::getpid());
    }

    std::unique_ptr<BrowserDesktopWindow> makeWindow(int width = 1000, int height = 700) {
        // Options of its own: a window points them at its own timers.
        auto window =
            std::make_unique<BrowserDesktopWindow>(std::make_shared<WebViewOptions>(*options), width, height);
        // All windows of a test share one locator, so its applicationWalks() counts the searches
        // made for the tabs of every window together.
        window->environment->webContentLocator = locator;
        return window;
    }
    std::string page(const char* name) { return stub->url(std::string("/pages/") + name); }
    // The same page from another site: another host name and port, so another web process.
    std::string otherSitePage(const char* name) {
        return "http://localhost:" + std::to_string(otherSite->port()) + "/pages/" + name;
    }

    // Declared before the servers and so destroyed after them: the directory is still there for as
    // long as a server may read from it.
    kv::test::TempDir pages;
    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<kv::test::StubServer> otherSite;
    std::shared_ptr<WebViewOptions> options;
    std::shared_ptr<WebContentLocator> locator;
};

// Two tabs show the same address and a third another one, so an address or title alone cannot tell
// the roots apart. Each tab must give its own text and none of another tab's, and the three root
// nodes must differ pairwise.
TEST_F(PageAccessDesktop, EachTabFindsItsOwnPageRoot) {
    KV_REQUIRE_DESKTOP();
    auto window = makeWindow();
    auto first = window->browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*first, page("alpha.html")));
    auto second = window->browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*second, page("alpha.html")));
    // Both tabs have loaded the same file, so their texts would be equal. The marker added to the
    // second is what exposes a mix-up: it must appear there and be missing from the first.
    desktop::runScript(static_cast<KevoltaWebView&>(second->webView()),
                       "const p = document.createElement('p'); p.textContent = 'Second tab marker';"
                       "document.body.appendChild(p);");
    auto third = window->browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*third, page("bravo.html")));
    ASSERT_TRUE(sameTab(window->browser->selectedBrowserTab.get(), third))
        << "the first two are in the background";

    struct Case {
        const char* name;
        BrowserTabPtr tab;
        const char* holds;
        const char* lacks;
    };
    const Case cases[] = {
        {"background tab, same address", first, "Alpha text", "Second tab marker"},
        {"background tab with its own marker", second, "Second tab marker", "Bravo text"},
        {"front tab, another address", third, "Bravo text", "Alpha text"},
    };
    std::vector<platform::NodeHandle> roots;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Waiting for the text comes first, because the page's tree may reach the bus only after
        // the load has ended. Asking for the root right away could give none.
        const std::string text = pageTextOnceItHolds(*c.tab, c.holds);
        EXPECT_NE(text.find(c.holds), std::string::npos) << text;
        EXPECT_EQ(text.find(c.lacks), std::string::npos) << text;
        auto root = offMain([&] { return c.tab->webViewElement(); });
        ASSERT_TRUE(root);
        EXPECT_EQ(offMain([&] { return root->role(); }), "AXWebArea");
        // The fatal assertion above ends the test when a root is missing, so after the loop there
        // are exactly three entries and the indexes below are valid.
        roots.push_back(root->node());
    }
    EXPECT_NE(roots[0], roots[1]);
    EXPECT_NE(roots[1], roots[2]);
    EXPECT_NE(roots[0], roots[2]);
    // Found once, the views are not searched for again.
    const auto walks = locator->applicationWalks();
    offMain([&] { return first->webViewElement(); });
    // The earlier reads of the first tab have already located its view. One more read must leave
    // the count as it was; a rise would mean that the whole application is being searched on each
    // call.
    EXPECT_EQ(locator->applicationWalks(), walks);
}

TEST_F(PageAccessDesktop, RootFollowsANavigationToAnotherSite) {
    KV_REQUIRE_DESKTOP();
    auto window = makeWindow();
    auto tab = window->browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*tab, page("alpha.html")));
    // Makes sure that the root kept as before belongs to the Alpha page. Without this wait the
    // comparison after the navigation could start from no root at all.
    ASSERT_NE(pageTextOnceItHolds(*tab, "Alpha text").find("Alpha text"), std::string::npos);
    auto before = offMain([&] { return tab->webViewElement(); });
    ASSERT_TRUE(before);

    // The navigation goes to another host name and port. The tab then has to drop the root it kept
    // from the first page and find the new one, which the text and the element object both have to
    // show.
    ASSERT_TRUE(desktop::loadAndWait(*tab, otherSitePage("charlie.html")));
    const std::string text = pageTextOnceItHolds(*tab, "Charlie text");
    EXPECT_NE(text.find("Charlie text"), std::string::npos) << text;
    EXPECT_EQ(text.find("Alpha text"), std::string::npos) << text;
    auto after = offMain([&] { return tab->webViewElement(); });
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->sameObject(*before));
    // Unchanged page: the very same element object.
    auto again = offMain([&] { return tab->webViewElement(); });
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->sameObject(*after));
}

// The screen rectangle of the tab's view: its place in the toplevel plus the toplevel's origin.
platform::Rect viewOnScreen(KevoltaWebView& view) {
    // Adds two offsets: the view's corner inside the toplevel, and the toplevel window's origin on
    // the screen. With the toplevel at (100, 50) and the view at (0, 80) inside it, the result
    // starts at (100, 130). GTK calls, so main thread only.
    GtkWidget* widget = view.widget();
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int x = 0, y = 0, originX = 0, originY = 0;
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return {double(originX + x), double(originY + y), double(allocation.width), double(allocation.height)};
}

TEST_F(PageAccessDesktop, FramesAreThePagesLayoutOnScreen) {
    KV_REQUIRE_DESKTOP();
    auto window = makeWindow(900, 600);
    auto tab = window->browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*tab, page("alpha.html")));
    ASSERT_NE(pageTextOnceItHolds(*tab, "Alpha button").find("Alpha button"), std::string::npos);
    desktop::serveFor(300ms); // the window manager has placed the window
    // Measured here on the main thread, since GTK must not be called from the worker below, and
    // after the pause, since a window that still moves would make the numbers stale.
    const platform::Rect view = viewOnScreen(static_cast<KevoltaWebView&>(tab->webView()));

    struct Found {
        std::optional<platform::Rect> root;
        std::optional<platform::Rect> button;
    };
    // The worker only collects values and the assertions follow on the main thread. A missing root
    // or button stays an empty optional, which the two fatal assertions below catch before
    // anything is dereferenced.
    const Found found = offMain([&] {
        Found out;
        auto root = tab->webViewElement();
        if (!root)
            return out;
        out.root = root->frame();
        // Asks for just the three attributes needed, for the root and what lies beneath it, in a
        // single request instead of walking the tree node by node.
        platform::PrefetchSpec spec;
        spec.attributes = {"AXRole", "AXTitle", "AXFrame"};
        auto nodes = root->backend().prefetchSubtree(root->node(), spec);
        if (nodes)
            for (const auto& node : *nodes) {
                // A lookup has two levels to unwrap, and both must hold before the value is
                // compared. Should several nodes carry this title, the last one in the list
                // decides the frame.
                auto title = node.find("AXTitle");
                auto frame = node.find("AXFrame");
                if (title && *title && **title == platform::AxValue("Alpha button") && frame && *frame)
                    if (auto* rect = (**frame).as<platform::Rect>())
                        out.button = *rect;
            }
        return out;
    });
    ASSERT_TRUE(found.root);
    ASSERT_TRUE(found.button);
    struct Case {
        const char* name;
        platform::Rect actual;
        platform::Rect expected;
    };
    // The button's client rectangle is (50, 40, 120, 30) (absolute, margin 0, no scrolling).
    const Case cases[] = {
        {"root is the view", *found.root, view},
        {"button", *found.button, {view.minX() + 50, view.minY() + 40, 120, 30}},
    };
    // Each coordinate and size may be off by at most 1. For a view at (100, 130) the button is
    // expected at (150, 170), with its size unchanged at 120 by 30.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.actual.minX(), c.expected.minX(), 1.0);
        EXPECT_NEAR(c.actual.minY(), c.expected.minY(), 1.0);
        EXPECT_NEAR(c.actual.width(), c.expected.width(), 1.0);
        EXPECT_NEAR(c.actual.height(), c.expected.height(), 1.0);
    }
}

TEST_F(PageAccessDesktop, Snapshots) {
    KV_REQUIRE_DESKTOP();
    auto window = makeWindow(800, 500);
    auto blank = window->browser->createTab({});
    // Two levels: the outer optional tells whether the callback ran, the inner one whether it
    // brought an image. That keeps "no answer yet" apart from "answered with none".
    std::optional<std::optional<platform::Image>> fromBlank;
    blank->pageAccess().screenshot(
        [&](std::optional<platform::Image> image) { fromBlank = std::move(image); });
    // The main loop is not served between the call and this check, so the answer can only have
    // come from within screenshot() itself.
    ASSERT_TRUE(fromBlank) << "a tab without a page answers at once";
    EXPECT_FALSE(*fromBlank);

    auto tab = window->browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*tab, page("alpha.html")));
    std::optional<std::optional<platform::Image>> shot;
    tab->pageAccess().screenshot([&](std::optional<platform::Image> image) { shot = std::move(image); });
    ASSERT_TRUE(serveUntil([&] { return shot.has_value(); }, 10s));
    ASSERT_TRUE(*shot);
    const platform::Rect view = viewOnScreen(static_cast<KevoltaWebView&>(tab->webView()));
    // The snapshot has to be as large as the view's allocation, which ties it to the visible part
    // of the page and not to the document's full height.
    EXPECT_EQ((*shot)->width(), int(view.width()));
    EXPECT_EQ((*shot)->height(), int(view.height()));

    auto fromWorker = offMain([&] { return tab->pageAccess().screenshotBlocking(); });
    ASSERT_TRUE(fromWorker);
    EXPECT_EQ(fromWorker->width(), (*shot)->width());

    // The main thread is busy for longer than a worker waits: the worker gives up with none.
    auto waiting = std::async(std::launch::async, [&] { return tab->pageAccess().screenshotBlocking(); });
    // Sleeping, not serving, is the point: nothing posted to the main thread can run meanwhile.
    // The loop is served again only afterwards, when the worker must already have given up, so a
    // snapshot that comes then can no longer change its result.
    std::this_thread::sleep_for(6s);
    serveUntil([&] { return waiting.wait_for(0s) == std::future_status::ready; }, 10s);
    EXPECT_FALSE(waiting.get());
    desktop::serveFor(200ms); // the late snapshot lands in a box nobody reads
}

// A tab is in front only if its window is active, it is the selected tab there, and the full chat
// does not cover it. The test breaks each condition in turn while the other two hold.
TEST_F(PageAccessDesktop, FrontmostTabNeedsTheActiveWindowAndTheSelection) {
    KV_REQUIRE_DESKTOP();
    auto back = makeWindow(500, 400);
    auto front = makeWindow(500, 400);
    auto backTab = back->browser->createTab({});
    auto frontTab = front->browser->createTab({});
    auto frontBackground = front->browser->createTab({});
    // Creating frontBackground moved the selection to it, as a new tab becomes the selected one,
    // so frontTab has to be selected again.
    front->browser->selectTab(frontTab);
    bool fullChat = false;
    // Captures the flag by reference: changing fullChat below alters the answer of the next query
    // without setting the callback again.
    front->environment->showsFullChat = [&](const Browser&) { return fullChat; };
    // A busy window manager may pass over a request to raise the window: it is asked again each second.
    auto nextAsk = std::chrono::steady_clock::now();
    ASSERT_TRUE(serveUntil(
        [&] {
            if (frontTab->isFrontmostTab())
                return true;
            // nextAsk starts at the current time, so the first pass already asks for the window to
            // be raised, and later passes ask again only after a full second.
            if (std::chrono::steady_clock::now() >= nextAsk) {
                gtk_window_present(GTK_WINDOW(front->window));
                nextAsk = std::chrono::steady_clock::now() + 1s;
            }
            return false;
        },
        30s));

    EXPECT_FALSE(backTab->isFrontmostTab()) << "its window is behind";
    EXPECT_FALSE(frontBackground->isFrontmostTab()) << "not the selected tab";
    fullChat = true;
    EXPECT_FALSE(frontTab->isFrontmostTab()) << "the chat covers the page";
    fullChat = false;

    gtk_window_present(GTK_WINDOW(back->window));
    ASSERT_TRUE(serveUntil([&] { return backTab->isFrontmostTab(); }, 10s));
    EXPECT_FALSE(frontTab->isFrontmostTab());
}

} // namespace
} // namespace kv::app
