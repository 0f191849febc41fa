// Tabs with real web views on loopback pages: loads and their single end, failures soft and hard,
// the time-out, new windows as tabs or pop-ups, mail links, downloads, the context menu, background
// tabs that stay readable, and shortcuts with two windows.

#include "app/browser/KevoltaWebView.h"
#include "app/browser/ShortcutsMonitor.h"
#include "app/browser/WebViewCoordinator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using agent::OutcomeType;
using desktop::BrowserDesktopWindow;
using desktop::serveFor;
using desktop::serveUntil;

// One link or button for each way a page can leave its tab. Tests click them by id from script,
// and the pop-up's 320 by 240 is the size NewWindowsBecomeTabsPopUpsOrStayDuringARun expects back
// from the window.
constexpr const char* linksPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Links</title><link rel="icon" href="icon-32.png" sizes="32x32"></head>
<body>
<a id="blank" href="target.html" target="_blank">new tab</a>
<a id="mail" href="mailto:someone@example.com">mail</a>
<button id="popup" onclick="window.open('target.html', '', 'width=320,height=240')">pop-up</button>
</body></html>)html";

// Its title is the sign of arrival: tests wait until a tab's title reads "Target", so the two must
// change together.
constexpr const char* targetPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Target</title></head><body><p>Arrived</p></body></html>)html";

// The button's text is what the accessibility search looks for as a title. The body's colour
// spreads over the whole canvas, so even a point far below the button shows it.
constexpr const char* backgroundPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Background</title></head>
<body style="background: rgb(0, 128, 255)"><button>Background button</button></body></html>)html";

// A loopback port nothing listens on.
int closedPort() {
    // The socket is bound to have a port number assigned, but is never put to listen, so a
    // connection to that port is refused once it is closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0, which asks the kernel to choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Goes in as the buffer's size and comes back as the address's length. The call that takes it
    // replaces port 0 with the one the kernel chose.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order: bytes 0x1F 0x90 give 8080 on any host.
    return ntohs(address.sin_port);
}

// The coordinator's events in the order they came.
struct EventLog {
    // Holds every event, while each list below holds only the payloads of its own kind. A position
    // in this list is therefore no index into the others.
    std::vector<std::string> names;
    std::vector<std::shared_ptr<agent::OutcomeV2>> finishes;
    std::vector<WebViewError> errors;
    std::vector<std::optional<std::string>> urls;
    std::vector<std::optional<std::string>> titles;

    // The callbacks capture this log by address, so it must stay in place and outlive the
    // coordinator that gets them. Tests declare the log first, which destroys it last.
    TabEvents events() {
        TabEvents events;
        events.didStart = [this] { names.push_back("didStart"); };
        events.didFinish = [this](std::shared_ptr<agent::OutcomeV2> outcome) {
            names.push_back("didFinish");
            finishes.push_back(std::move(outcome));
        };
        events.onError = [this](const WebViewError& error) {
            names.push_back("onError");
            errors.push_back(error);
        };
        events.onUrlChange = [this](std::optional<std::string> url) {
            names.push_back("onUrlChange");
            urls.push_back(std::move(url));
        };
        events.onTitleChange = [this](std::optional<std::string> title) {
            names.push_back("onTitleChange");
            titles.push_back(std::move(title));
        };
        return events;
    }
    // Gives names.size() when the event is not found, also when the search starts at or past the
    // end. "Has arrived" is thus a result below names.size(), and a missing event never counts as
    // earlier than one that came.
    std::size_t indexOf(const std::string& name, std::size_t from = 0) const {
        for (std::size_t i = from; i < names.size(); ++i)
            if (names[i] == name)
                return i;
        return names.size();
    }
};

// Each test gets a fresh fixture from gtest, with its own folders, server and options, so the
// launched addresses and the downloads folder start out empty.
class KevoltaWebViewDesktop : public ::testing::Test {
protected:
    // Without a desktop this returns early and leaves stub and options null. Each test therefore
    // starts with KV_REQUIRE_DESKTOP, before it touches either.
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        desktop::startBrowserDesktop();
        // The temporary stream closes at the end of its statement, so each page is fully written
        // before the server starts.
        std::ofstream(pages.path() / "links.html") << linksPage;
        std::ofstream(pages.path() / "target.html") << targetPage;
        std::ofstream(pages.path() / "background.html") << backgroundPage;
        kv::test::StubServer::Options stubOptions;
        stubOptions.staticDir = pages.path();
        // The three routes stand for a reply slower than the shortened time-out (5000 ms against 2
        // s), a file sent as an attachment so that it becomes a download, and a download cut off
        // after 4 of its 40 bytes.
        stubOptions.scenario = nlohmann::json::parse(R"({"routes": [
            {"method": "GET", "path": "/slow", "replies": [{"delay_ms": 5000, "body": "<title>Slow</title>"}]},
            {"method": "GET", "path": "/files/report.pdf", "replies": [{"headers": {
                "Content-Type": "application/octet-stream",
                "Content-Disposition": "attachment; filename=\"report.pdf\""}, "body": "%PDF-1.4 report"}]},
            {"method": "GET", "path": "/files/broken.bin", "replies": [{"headers": {
                "Content-Type": "application/octet-stream",
                "Content-Disposition": "attachment; filename=\"broken.bin\""},
                "body": "0123456789012345678901234567890123456789", "drop_after_bytes": 4}]}
        ]})");
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        // Kept non-const here while the views see it as const: tests still set timers or
        // loadTimeout on this same object after SetUp.
        options = std::make_shared<WebViewOptions>();
        options->webContext = desktop::browserWebContext();
        options->downloadsFolder = downloads.path();
        // Records the address instead of starting a mail program on the test machine.
        options->launchUri = [this](const std::string& uri) { launched.push_back(uri); };
    }

    // Built on first use, so that a test can change the options before the window takes them, and
    // a test that makes its own windows never opens this one.
    BrowserDesktopWindow& window() {
        if (!window_)
            window_ = std::make_unique<BrowserDesktopWindow>(options);
        return *window_;
    }
    // The cast is unchecked: it holds only while the tabs' web views are KevoltaWebView objects.
    KevoltaWebView& viewOf(const BrowserTabPtr& tab) { return static_cast<KevoltaWebView&>(tab->webView()); }
    std::string page(const char* name) { return stub->url(std::string("/pages/") + name); }

    // The window and its tabs go first, while the server, options and folders they use still
    // exist.
    void TearDown() override { window_.reset(); }

    kv::test::TempDir pages;
    kv::test::TempDir downloads;
    std::unique_ptr<kv::test::StubServer> stub;
    std::shared_ptr<WebViewOptions> options;
    std::vector<std::string> launched;
    std::unique_ptr<BrowserDesktopWindow> window_;
};

TEST_F(KevoltaWebViewDesktop, AnAgentsHtmlPageShowsItsCodeBlock) {
    KV_REQUIRE_DESKTOP();
    auto tab = window().browser->createTab({});
    std::shared_ptr<agent::OutcomeV2> outcome;
    // Decoded, the address reads "Here it is:", a line of three backticks, the HTML with the title
    // "Made", and three closing backticks. Only the fenced part should become the page; the
    // sentence before it is the agent's chatter.
    tab->loadURLString(
        "data:text/"
        "html,Here%20it%20is%3A%0A%60%60%60%0A%3Ctitle%3EMade%3C%2Ftitle%3E%3Cp%3Emade%3C%2Fp%3E%0A%60%60%60",
        [&](auto ended) { outcome = ended; });
    // Nothing serves the main loop between the call and this check, so the outcome has to arrive
    // before loadURLString returns. The page itself loads later, hence the wait for its title
    // below.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    EXPECT_EQ(outcome->messages(), std::vector<std::string>{"Created a new webpage."});
    ASSERT_TRUE(serveUntil([&] { return tab->pageTitle.get() == "Made"; }, 20s)) << tab->pageTitle.get();
    EXPECT_FALSE(tab->isLoading.get());
}

// Tracking prevention belongs to the context the views use; switched on for another one, it would
// also start a network process of its own beside theirs.
TEST_F(KevoltaWebViewDesktop, TrackingPreventionIsOnInTheContextTheViewsUse) {
    KV_REQUIRE_DESKTOP();
    auto view = KevoltaWebView::create(options);
    WebKitWebContext* context = webkit_web_view_get_context(view->webView());
    // Compares the pointers: the view must use the very context from the options, or the check
    // below would say nothing about the pages' real one.
    EXPECT_EQ(context, options->webContext);
    EXPECT_TRUE(
        webkit_website_data_manager_get_itp_enabled(webkit_web_context_get_website_data_manager(context)));
}

TEST_F(KevoltaWebViewDesktop, AClosedPortReportsTheAddressAndTitleBeforeTheError) {
    KV_REQUIRE_DESKTOP();
    auto view = KevoltaWebView::create(options);
    // The timers live in the fixture's window, which this call builds if need be. They are set
    // before makeCoordinator, and the window outlasts the coordinator.
    options->timers = &window().timers;
    EventLog log;
    // The first two context members stay empty, so only the event callbacks observe the load. The
    // result must be kept in a variable, as a discarded coordinator would be destroyed at once.
    auto coordinator = view->makeCoordinator({{}, {}, log.events()});
    const std::string address = "http://127.0.0.1:" + std::to_string(closedPort()) + "/nothing";
    view->loadUri(address);
    ASSERT_TRUE(serveUntil([&] { return !log.errors.empty(); }, 20s));
    serveFor(500ms); // the engine's own finish after the failure comes meanwhile
    EXPECT_EQ(log.finishes.size(), 1u);
    EXPECT_EQ(log.finishes[0]->result(), OutcomeType::failure);
    EXPECT_TRUE(log.finishes[0]->messages().at(0).starts_with("Fail: ")) << log.finishes[0]->messages().at(0);
    EXPECT_EQ(log.errors[0].kind, WebViewError::Kind::urlError);
    EXPECT_EQ(log.errors[0].failingUrl, address);
    const auto error = log.indexOf("onError");
    // Searched from didFinish on, because an address change may already have been logged when the
    // load began. With didStart, didFinish, onUrlChange, onTitleChange, onError the positions are
    // 2 for the address, 3 for the title and 4 for the error, so both comparisons hold.
    const auto url = log.indexOf("onUrlChange", log.indexOf("didFinish"));
    const auto title = log.indexOf("onTitleChange", log.indexOf("didFinish"));
    EXPECT_LT(url, error);
    EXPECT_LT(title, error);
    // No page arrived to supply a title, so the failing address takes its place.
    EXPECT_EQ(log.titles.back(), address);
}

TEST_F(KevoltaWebViewDesktop, ALoadReplacedByAnotherFailsSoftly) {
    KV_REQUIRE_DESKTOP();
    auto view = KevoltaWebView::create(options);
    options->timers = &window().timers;
    EventLog log;
    auto coordinator = view->makeCoordinator({{}, {}, log.events()});
    view->loadUri(stub->url("/slow"));
    // Waits until the first load has really begun, so that the second one interrupts it. The
    // reply's delay of 5 s leaves time for that.
    ASSERT_TRUE(serveUntil([&] { return log.indexOf("didStart") < log.names.size(); }, 10s));
    view->loadUri(page("target.html"));
    // Both loads must end: the replaced one first, then the one that took its place.
    ASSERT_TRUE(serveUntil([&] { return log.finishes.size() == 2; }, 20s));
    // Gives a late error time to turn up before the list of errors is checked to be empty.
    serveFor(300ms);
    EXPECT_EQ(log.finishes[0]->result(), OutcomeType::failure);
    EXPECT_TRUE(log.finishes[0]->messages().at(0).starts_with("Fail")) << log.finishes[0]->messages().at(0);
    // Even the failed load's outcome carries a dictionary as its return value.
    EXPECT_TRUE(log.finishes[0]->returnValue().dictionary());
    // The title may reach the view only after the load's end: then the address stands in.
    EXPECT_TRUE(log.finishes[1]->messages().at(0).starts_with("Opened "))
        << log.finishes[1]->messages().at(0);
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(KevoltaWebViewDesktop, ALoadPastTheTimeOutFailsHardOnce) {
    KV_REQUIRE_DESKTOP();
    // Longer than a first web process takes to start, shorter than the page's delay.
    options->loadTimeout = 2s;
    auto tab = window().browser->createTab({});
    auto outcome = desktop::loadAndWait(*tab, stub->url("/slow"));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_NE(outcome->messages().at(0).find("timed out"), std::string::npos) << outcome->messages().at(0);
    // The outcome can reach the caller before the tab shows its error, so this is waited for
    // separately.
    ASSERT_TRUE(serveUntil([&] { return tab->error.get().has_value(); }, 10s));
    EXPECT_EQ(tab->error.get()->code, WebViewError::timedOutCode);
    EXPECT_FALSE(tab->isLoading.get());
}

TEST_F(KevoltaWebViewDesktop, NewWindowsBecomeTabsPopUpsOrStayDuringARun) {
    KV_REQUIRE_DESKTOP();
    auto& browser = *window().browser;
    auto first = browser.createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*first, page("links.html")));

    // The click comes from script inside the page, so it takes the same way through the engine as
    // a link followed there.
    desktop::runScript(viewOf(first), "document.getElementById('blank').click()");
    ASSERT_TRUE(serveUntil([&] { return browser.browserTabs.get().size() == 2; }, 10s));
    auto opened = browser.selectedBrowserTab.get();
    EXPECT_FALSE(sameTab(opened, first));
    EXPECT_TRUE(sameTab(browser.browserTabs.get().front(), opened)) << "filed before the first";
    ASSERT_TRUE(serveUntil([&] { return opened->pageTitle.get() == "Target"; }, 20s));

    browser.selectTab(first);
    // The size in the window features is what sets this case apart from the plain new-tab link.
    desktop::runScript(viewOf(first), "document.getElementById('popup').click()");
    GtkWindow* popup = nullptr;
    ASSERT_TRUE(serveUntil(
        [&] {
            // The list is the caller's to free, but the windows in it are not; only the list is
            // released below.
            GList* toplevels = gtk_window_list_toplevels();
            for (GList* node = toplevels; node; node = node->next) {
                const char* title = gtk_window_get_title(GTK_WINDOW(node->data));
                // A window may have no title, hence the null check. Either title is accepted, as
                // the window may be found before or after its page has named it.
                if (title && (std::string(title) == "Popup" || std::string(title) == "Target"))
                    popup = GTK_WINDOW(node->data);
            }
            g_list_free(toplevels);
            return popup != nullptr;
        },
        10s));
    int width = 0, height = 0;
    // Reads the size asked for rather than the size shown, which a window manager may change.
    gtk_window_get_default_size(popup, &width, &height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(browser.browserTabs.get().size(), 2u) << "a sized window is no tab";

    // While the agent runs, the same link has to load in the tab it was clicked in: the first
    // tab's title becomes "Target" and the count stays at 2.
    first->setAgentIsRunning(true);
    desktop::runScript(viewOf(first), "document.getElementById('blank').click()");
    ASSERT_TRUE(serveUntil([&] { return first->pageTitle.get() == "Target"; }, 20s));
    EXPECT_EQ(browser.browserTabs.get().size(), 2u);
}

TEST_F(KevoltaWebViewDesktop, MailLinksGoToTheSystemAndThePageStays) {
    KV_REQUIRE_DESKTOP();
    auto tab = window().browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*tab, page("links.html")));
    desktop::runScript(viewOf(tab), "document.getElementById('mail').click()");
    ASSERT_TRUE(serveUntil([&] { return !launched.empty(); }, 10s));
    // Comparing the whole list also proves that the link was handed over exactly once, with its
    // scheme.
    EXPECT_EQ(launched, std::vector<std::string>{"mailto:someone@example.com"});
    EXPECT_EQ(tab->webView().uri(), page("links.html"));
}

TEST_F(KevoltaWebViewDesktop, DownloadsNeverReplaceAFileAndADroppedOneOnlyFails) {
    KV_REQUIRE_DESKTOP();
    auto& browser = *window().browser;
    auto tab = browser.createTab({});
    for (int i = 0; i < 2; ++i) {
        // The reply becomes a download, not a page, so the wait is on the browser's download list
        // rather than on the tab's load.
        tab->webView().loadUri(stub->url("/files/report.pdf"));
        ASSERT_TRUE(serveUntil(
            [&] {
                // The size is tested first, which keeps the index in range: in round 0 one entry
                // is needed before entry 0 is read, in round 1 two before entry 1.
                return browser.downloads.get().size() == std::size_t(i + 1) &&
                       browser.downloads.get()[i]->isFinished.get();
            },
            20s));
    }
    const auto& list = browser.downloads.get();
    EXPECT_EQ(list[0]->localUrl(), downloads.path() / "report.pdf");
    // The name was taken by the first round, so a number goes in before the extension.
    EXPECT_EQ(list[1]->localUrl(), downloads.path() / "report (1).pdf");
    EXPECT_EQ(list[1]->progress.get(), 1.0);
    std::ifstream second(list[1]->localUrl());
    std::string text((std::istreambuf_iterator<char>(second)), {});
    EXPECT_EQ(text, "%PDF-1.4 report");

    tab->webView().loadUri(stub->url("/files/broken.bin"));
    ASSERT_TRUE(serveUntil(
        [&] { return browser.downloads.get().size() == 3 && browser.downloads.get()[2]->error.get(); }, 20s));
    // Leaves time for a finish signal after the error, which must not mark the broken download as
    // finished.
    serveFor(500ms);
    EXPECT_FALSE(browser.downloads.get()[2]->isFinished.get());
}

TEST_F(KevoltaWebViewDesktop, TheContextMenuLosesNewWindowDownloadAndFullScreenItems) {
    KV_REQUIRE_DESKTOP();
    const WebKitContextMenuAction actions[] = {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    };
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (auto action : actions)
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    // An item with a label of its own, in another language: it must come through the rewriting
    // with that label unchanged.
    webkit_context_menu_append(menu,
                               webkit_context_menu_item_new_from_stock_action_with_label(
                                   WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, "Rahmen öffnen"));
    KevoltaWebView::rewriteContextMenu(menu);
    std::vector<std::pair<WebKitContextMenuAction, std::string>> left;
    // The list belongs to the menu and is not freed here. Labels are copied into strings because
    // the menu is released before they are checked.
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        // GtkAction is deprecated in GTK 3, but it is the way to an item's label; the macros
        // silence the warnings for these lines only.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkAction* action = webkit_context_menu_item_get_action(item);
        std::string label = action && gtk_action_get_label(action) ? gtk_action_get_label(action) : "";
        G_GNUC_END_IGNORE_DEPRECATIONS
        left.emplace_back(webkit_context_menu_item_get_stock_action(item), label);
    }
    g_object_unref(menu);
    // Nine items went in and four are dropped: link in new window, both downloads and video full
    // screen. The assertion also guards the indexing below.
    ASSERT_EQ(left.size(), 5u);
    EXPECT_EQ(left[0].first, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK);
    EXPECT_EQ(left[1].first, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD);
    EXPECT_EQ(left[2].first, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW);
    EXPECT_EQ(left[2].second, "Open Image");
    EXPECT_EQ(left[3].first, WEBKIT_CONTEXT_MENU_ACTION_RELOAD);
    EXPECT_EQ(left[4].second, "Rahmen öffnen");
}

TEST_F(KevoltaWebViewDesktop, ABackgroundTabSnapshotsAndHasScreenExtents) {
    KV_REQUIRE_DESKTOP();
    auto& browser = *window().browser;
    auto background = browser.createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*background, page("background.html")));
    auto front = browser.createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*front, page("target.html")));
    ASSERT_TRUE(sameTab(browser.selectedBrowserTab.get(), front));
    // A tab behind the selected one is made invisible by opacity instead of being unmapped, so
    // that it goes on drawing and can still be captured.
    EXPECT_EQ(gtk_widget_get_opacity(viewOf(background).widget()), 0.0);
    EXPECT_TRUE(gtk_widget_get_mapped(viewOf(background).widget()));

    std::optional<platform::Image> shot;
    bool taken = false;
    background->webView().snapshot([&](std::expected<platform::Image, std::string> image) {
        if (image)
            shot = std::move(*image);
        // Set on failure too, so that a failed snapshot ends the wait at once and is reported by
        // the check on the image.
        taken = true;
    });
    ASSERT_TRUE(serveUntil([&] { return taken; }, 10s));
    ASSERT_TRUE(shot) << "the background tab gave no snapshot";
    EXPECT_GT(shot->width(), 0);
    // A point in the middle near the bottom edge lies clear of the button, on the plain background
    // whose blue part is 255.
    const auto pixel = shot->pixel(shot->width() / 2, shot->height() - 5);
    EXPECT_EQ(int(pixel.b), 255) << "the page's own colour, not the tab in front";

    // The background page's button, read through the accessibility bus from a worker thread.
    auto frame = std::async(std::launch::async, []() -> std::optional<platform::Rect> {
        auto ax = platform::AtspiBackend::create();
        if (!ax)
            return std::nullopt;
        platform::PrefetchSpec spec;
        spec.attributes = {"AXRole", "AXTitle", "AXFrame"};
        // Shorter than the 90 s the main thread serves, so the worker gives up first and its
        // result is ready when it is fetched.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The test looks up its own process on the bus. The answers come from its main thread,
            // so the search must run elsewhere while that thread keeps serving; on the main thread
            // it would wait for itself.
            if (auto app = (*ax)->application(getpid()))
                if (auto nodes = (*ax)->prefetchSubtree(*app, spec))
                    for (const auto& node : *nodes) {
                        // An attribute can be absent from the node or present without a value, so
                        // both levels are checked before the value is compared.
                        auto title = node.find("AXTitle");
                        auto rect = node.find("AXFrame");
                        if (title && *title && **title == platform::AxValue("Background button") && rect &&
                            *rect)
                            if (auto* r = (**rect).as<platform::Rect>())
                                return *r;
                    }
            // The page's tree may reach the bus some time after the load, so an unsuccessful pass
            // is repeated until the deadline.
            std::this_thread::sleep_for(200ms);
        }
        return std::nullopt;
    });
    // Polls the worker without blocking, because the main loop has to run for the worker's queries
    // to be answered.
    serveUntil([&] { return frame.wait_for(0s) == std::future_status::ready; }, 90s);
    const auto rect = frame.get();
    ASSERT_TRUE(rect) << "the background tab's button is not on the accessibility bus";
    EXPECT_GT(rect->width(), 0);
    EXPECT_GT(rect->height(), 0);
}

TEST_F(KevoltaWebViewDesktop, ShortcutsActOnTheFocusedWindowOnly) {
    KV_REQUIRE_DESKTOP();
    BrowserDesktopWindow first(options, 600, 400), second(options, 600, 400);
    auto firstTab = first.browser->createTab({});
    auto secondTab = second.browser->createTab({});
    // Each monitor is tied to one window and its browser. Declared after the windows, the monitors
    // are destroyed before them.
    ShortcutsMonitor firstKeys(GTK_WINDOW(first.window), first.browser);
    ShortcutsMonitor secondKeys(GTK_WINDOW(second.window), second.browser);
    firstKeys.startMonitoring();
    secondKeys.startMonitoring();
    gtk_window_present(GTK_WINDOW(second.window));
    // Simulated keys carry no target and go to whichever window has the focus, so typing must wait
    // until the second window is active.
    ASSERT_TRUE(serveUntil([&] { return gtk_window_is_active(GTK_WINDOW(second.window)); }, 10s));

    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // XTest takes key codes of the current keyboard layout, not symbols, hence the conversion. The
    // flush sends the event now instead of leaving it in Xlib's buffer.
    auto press = [&](KeySym symbol, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down, CurrentTime);
        XFlush(display);
    };
    // Control is held around the whole press of F and then released; left down, it would turn the
    // later Escape into another combination.
    press(XK_Control_L, true);
    press(XK_f, true);
    press(XK_f, false);
    press(XK_Control_L, false);
    ASSERT_TRUE(serveUntil([&] { return secondTab->searchVisible.get(); }, 5s));
    // Checked only once the second tab's search has opened, when the key press is known to have
    // been handled.
    EXPECT_FALSE(firstTab->searchVisible.get());

    // Escape must close the search in the focused window and leave the other window as it was.
    press(XK_Escape, true);
    press(XK_Escape, false);
    ASSERT_TRUE(serveUntil([&] { return !secondTab->searchVisible.get(); }, 5s));
    EXPECT_FALSE(firstTab->searchVisible.get());
}

} // namespace
} // namespace kv::app
