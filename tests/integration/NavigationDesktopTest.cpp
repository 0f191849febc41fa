// A person at the navigation views in the view host, over a real Browser of engine web views with
// the loopback stub as search engine and page server: searching and opening addresses from the
// address bar, Ctrl+L, the tab list's "New Tab" and fold controls, and the
// quick-jump box's "Switch to Tab". Screenshots of the sidebar column and the quick-jump box are
// saved for review.

#include "platform/input/Keysym.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::keysym;

std::filesystem::path sourceDir() {
    const char* dir = std::getenv("KV_SOURCE_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::current_path().parent_path();
}

std::unique_ptr<AppDriver> startNavigation() {
    AppDriverOptions options;
    options.program = uiKitHostProgram();
    options.arguments = {"--show", "navigation", "--title", "Navigation"};
    options.stub = StubBackend::start;
    options.stubStaticDir = sourceDir() / "tests" / "fixtures" / "pages";
    // The host takes the stub's address as the search engine (NavigationViews.cpp).
    options.backendUrlSetting = "app.search.host";
    options.windowTitle = "Navigation";
    options.readyTimeout = 40s;
    return AppDriver::start(std::move(options));
}

std::optional<FoundWidget> shownOnScreen(AppDriver& app, const std::string& role, const std::string& name,
                                         std::chrono::milliseconds timeout = 10s) {
    return app.find(role, name, timeout, Presence::onScreen);
}

// The last "tabs" event: the tabs' titles in browserTabs order and the selected title.
nlohmann::json lastTabs(AppDriver& app) {
    const auto tabs = app.process().eventsMatching({{"event", "tabs"}});
    return tabs.empty() ? nlohmann::json() : tabs.back();
}

bool waitForTabCount(AppDriver& app, std::size_t count, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto tabs = lastTabs(app);
        if (!tabs.is_null() && tabs["titles"].size() == count)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::optional<nlohmann::json> waitForRequest(AppDriver& app, const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& request : app.stub()->requests())
            if (request["path"] == path)
                return request;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// Ctrl+L, then the text once the field reports its focus (keys typed earlier can reach the widget
// that had the focus before).
void replaceAddress(AppDriver& app, const std::string& text) {
    const nlohmann::json focused{{"event", "focus"}, {"focused", true}};
    const auto focusedBefore = app.process().eventsMatching(focused).size();
    ASSERT_TRUE(app.press(platform::keysymForCharacter(U'l'), {keys::Control_L}));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app.process().eventsMatching(focused).size() == focusedBefore &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(app.process().eventsMatching(focused).size(), focusedBefore) << "Ctrl+L focuses the field";
    // The field holds the whole text before the caller presses Return: keys typed while the window is
    // busy can be lost, and the field is then selected and typed again.
    const auto field = app.find("AXTextField", "Address", 10s);
    ASSERT_TRUE(field) << app.describeTree();
    bool holds = false;
    for (int attempt = 0; attempt < 3 && !holds; ++attempt)
        holds = app.press(platform::keysymForCharacter(U'a'), {keys::Control_L}) && app.type(text) &&
                eventually([&] { return app.text(*field, "AXValue") == text; }, 10s);
    ASSERT_TRUE(holds) << "the field reads: " << app.text(*field, "AXValue").value_or("?");
}

TEST(NavigationDesktopTest, AddressBarSearchesWordsAndOpensAddresses) {
    KV_REQUIRE_DESKTOP();
    auto app = startNavigation();
    ASSERT_TRUE(shownOnScreen(*app, "AXButton", "New Tab")) << app->describeTree();
    ASSERT_TRUE(app->press(platform::keysymForCharacter(U'l'), {keys::Control_L}));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "focus"}, {"focused", true}}))
        << "Ctrl+L focuses the field";
    ASSERT_TRUE(app->type("weather in paris & rome"));
    ASSERT_TRUE(app->press(keys::Return));
    auto search = waitForRequest(*app, "/search");
    ASSERT_TRUE(search) << app->stub()->requests().dump();
    EXPECT_EQ((*search)["query"], "q=weather%20in%20paris%20%26%20rome");
    EXPECT_TRUE(app->process().waitForEvent({{"event", "focus"}, {"focused", false}}))
        << "submitting drops the focus";

    const std::string port = app->stub()->baseUrl().substr(app->stub()->baseUrl().rfind(':') + 1);
    ASSERT_NO_FATAL_FAILURE(replaceAddress(*app, "localhost:" + port + "/pages/index.html"));
    ASSERT_TRUE(app->press(keys::Return));
    const std::string opened = "http://localhost:" + port + "/pages/index.html";
    EXPECT_TRUE(app->process().waitForEvent({{"event", "load"}, {"url", opened}}, 20s));
    EXPECT_FALSE(shownOnScreen(*app, "AXImage", "Secure address", 500ms)) << "no lock for http";
    ASSERT_NO_FATAL_FAILURE(replaceAddress(*app, "https://example.org"));
    EXPECT_TRUE(shownOnScreen(*app, "AXImage", "Secure address", 3s)) << app->describeTree();
    app->screenshot("address-bar-https");
}

TEST(NavigationDesktopTest, TabListAndQuickJump) {
    KV_REQUIRE_DESKTOP();
    auto app = startNavigation();
    auto newTab = shownOnScreen(*app, "AXButton", "New Tab");
    ASSERT_TRUE(newTab) << app->describeTree();
    ASSERT_TRUE(waitForTabCount(*app, 6)) << lastTabs(*app).dump();
    ASSERT_TRUE(app->click(*newTab));
    ASSERT_TRUE(waitForTabCount(*app, 7));
    ASSERT_TRUE(app->click(*newTab));
    ASSERT_TRUE(waitForTabCount(*app, 8)) << lastTabs(*app).dump();
    EXPECT_EQ(lastTabs(*app)["selected"], "New tab");

    EXPECT_FALSE(shownOnScreen(*app, "AXStaticText", "Sub 1", 500ms)) << "the parent starts folded";
    auto fold = shownOnScreen(*app, "AXButton", "Fold");
    ASSERT_TRUE(fold) << app->describeTree();
    ASSERT_TRUE(app->click(*fold));
    ASSERT_TRUE(shownOnScreen(*app, "AXStaticText", "Sub 1")) << app->describeTree();
    app->screenshot("sidebar-unfolded");

    EXPECT_TRUE(shownOnScreen(*app, "AXStaticText", "3")) << "the folded parent's child count";
    auto research = shownOnScreen(*app, "AXButton", "Switch to Tab: Research");
    ASSERT_TRUE(research) << app->describeTree();
    app->screenshot("quick-jump");
    ASSERT_TRUE(app->click(*research));
    EXPECT_TRUE(app->process().waitForEvent({{"event", "tabs"}, {"selected", "Research"}}));

    app->moveAway();
    app->screenshot("sidebar-after-switch");
}

// The row's close and "clear" buttons take a real click right after the pointer arrives.
TEST(NavigationDesktopTest, RowButtonsTakeRealClicks) {
    KV_REQUIRE_DESKTOP();
    auto app = startNavigation();
    ASSERT_TRUE(shownOnScreen(*app, "AXButton", "New Tab")) << app->describeTree();
    ASSERT_TRUE(waitForTabCount(*app, 6)) << lastTabs(*app).dump();

    // The first row's close button, found while see-through; its row tells which tab it closes.
    auto close = shownOnScreen(*app, "AXButton", "Close tab");
    ASSERT_TRUE(close) << app->describeTree();
    std::string closing;
    for (const char* title : {"Home", "Research", "Notes"})
        if (auto row = shownOnScreen(*app, "AXGroup", title);
            row && row->frame.contains(close->frame.center()))
            closing = title;
    ASSERT_FALSE(closing.empty()) << app->describeTree();
    ASSERT_TRUE(app->hover(*close));
    std::this_thread::sleep_for(200ms);
    app->screenshot("close-button-under-the-pointer");
    ASSERT_TRUE(app->click(*close));
    ASSERT_TRUE(waitForTabCount(*app, 5)) << lastTabs(*app).dump();
    const auto titles = lastTabs(*app)["titles"];
    EXPECT_EQ(std::count(titles.begin(), titles.end(), closing), 0) << closing << " in " << titles.dump();

    // Only the parent's badge is on screen.
    auto clear = shownOnScreen(*app, "AXButton", "clear");
    ASSERT_TRUE(clear) << app->describeTree();
    ASSERT_TRUE(app->hover(*clear));
    std::this_thread::sleep_for(200ms);
    app->screenshot("clear-under-the-pointer");
    ASSERT_TRUE(app->click(*clear));
    ASSERT_TRUE(waitForTabCount(*app, 2)) << lastTabs(*app).dump();
    const auto left = lastTabs(*app)["titles"];
    EXPECT_EQ(std::count(left.begin(), left.end(), "Research"), 1) << left.dump();
    for (const char* gone : {"Sub 1", "Sub 2", "Sub 3"})
        EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0) << gone << " in " << left.dump();
    app->moveAway();
    app->screenshot("after-closing");
}

} // namespace
} // namespace kv::test
