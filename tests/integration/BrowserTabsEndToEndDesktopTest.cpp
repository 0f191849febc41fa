// A person and an agent sharing a window of tabs on loopback pages: a link opening a new tab, a
// sub-tab of an agent, the same report downloaded twice, the find shortcut in a second window, and
// closing a tab with its sub-tab.

#include "app/browser/ShortcutsMonitor.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <fstream>

namespace {

using namespace std::chrono_literals;
using namespace kv::app;
using kv::app::desktop::BrowserDesktopWindow;
using kv::app::desktop::serveUntil;

constexpr const char* homePage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Reports</title></head>
<body><a id="more" href="more.html" target="_blank">More reports</a></body></html>)html";
constexpr const char* morePage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>More reports</title></head><body><p>More</p></body></html>)html";

TEST(BrowserTabsEndToEnd, APersonAndAnAgentShareAWindowOfTabs) {
    KV_REQUIRE_DESKTOP();
    desktop::startBrowserDesktop();
    kv::test::TempDir pages, downloads;
    std::ofstream(pages.path() / "home.html") << homePage;
    std::ofstream(pages.path() / "more.html") << morePage;
    kv::test::StubServer::Options stubOptions;
    stubOptions.staticDir = pages.path();
    stubOptions.scenario = nlohmann::json::parse(R"({"routes": [
        {"method": "GET", "path": "/files/report.pdf", "replies": [{"headers": {
            "Content-Type": "application/octet-stream",
            "Content-Disposition": "attachment; filename=\"report.pdf\""}, "body": "%PDF-1.4 report"}]}]})");
    kv::test::StubServer stub(stubOptions);
    auto options = std::make_shared<WebViewOptions>();
    options->downloadsFolder = downloads.path();

    BrowserDesktopWindow window(options), second(options, 600, 400);
    ShortcutsMonitor keys(GTK_WINDOW(window.window), window.browser);
    ShortcutsMonitor secondKeys(GTK_WINDOW(second.window), second.browser);
    keys.startMonitoring();
    secondKeys.startMonitoring();
    auto& browser = *window.browser;

    // The person opens a page and follows a link that opens a new tab.
    auto first = browser.createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*first, stub.url("/pages/home.html")));
    desktop::runScript(static_cast<KevoltaWebView&>(first->webView()),
                       "document.getElementById('more').click()");
    ASSERT_TRUE(serveUntil([&] { return browser.browserTabs.get().size() == 2; }, 15s));
    auto opened = browser.selectedBrowserTab.get();
    ASSERT_FALSE(sameTab(opened, first));
    EXPECT_TRUE(sameTab(browser.browserTabs.get()[0], opened));
    EXPECT_TRUE(sameTab(browser.browserTabs.get()[1], first));
    ASSERT_TRUE(serveUntil([&] { return opened->pageTitle.get() == "More reports"; }, 20s));

    // An agent opens a sub-tab under the first tab, without selecting it.
    auto subTab = browser.createTab(
        {.request = stub.url("/pages/more.html"), .parent = first, .select = SelectTab::no});
    EXPECT_TRUE(sameTab(subTab->parent(), first));
    EXPECT_TRUE(sameTab(browser.selectedBrowserTab.get(), opened));

    // The person downloads one report twice: the second file gets a new name.
    for (int i = 0; i < 2; ++i) {
        opened->webView().loadUri(stub.url("/files/report.pdf"));
        ASSERT_TRUE(serveUntil(
            [&] {
                const auto& list = browser.downloads.get();
                return list.size() == std::size_t(i + 1) && list.back()->isFinished.get();
            },
            20s));
    }
    EXPECT_EQ(browser.downloads.get()[0]->localUrl().filename(), "report.pdf");
    EXPECT_EQ(browser.downloads.get()[1]->localUrl().filename(), "report (1).pdf");

    // Control-F in the second window toggles only that window's find bar.
    auto secondTab = second.browser->createTab({});
    gtk_window_present(GTK_WINDOW(second.window));
    ASSERT_TRUE(serveUntil([&] { return gtk_window_is_active(GTK_WINDOW(second.window)); }, 10s));
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    for (auto [symbol, down] :
         {std::pair{XK_Control_L, true}, {XK_f, true}, {XK_f, false}, {XK_Control_L, false}})
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down, CurrentTime);
    XFlush(display);
    ASSERT_TRUE(serveUntil([&] { return secondTab->searchVisible.get(); }, 5s));
    EXPECT_FALSE(opened->searchVisible.get());
    EXPECT_FALSE(first->searchVisible.get());

    // Closing the first tab closes its sub-tab too; the tab the person opened stays selected.
    browser.closeTab(first);
    ASSERT_EQ(browser.browserTabs.get().size(), 1u);
    EXPECT_TRUE(sameTab(browser.browserTabs.get()[0], opened));
    EXPECT_TRUE(sameTab(browser.selectedBrowserTab.get(), opened));
    EXPECT_FALSE(subTab->parent());
}

} // namespace
