// The sidebar and the tool bar as widgets in this process, over tabs with fake web views: the body
// follows the tab and the window state, the navigation buttons follow the tab, the collapse button
// turns full-content mode on, and the tool bar drops its titles below 350 pixels.

#include "app/browser/fake/FakeTabWebView.h"
#include "app/frame/SidebarView.h"
#include "app/frame/ToolsBarView.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using View = WindowVariables::View;

struct Frame {
    test::TempDir folder;
    platform::Settings settings{folder.path() / "settings.json"};
    FakeBrowserWorld world;
    std::shared_ptr<Browser> browser = Browser::create(world.environment());
    std::shared_ptr<WindowVariables> variables = std::make_shared<WindowVariables>(browser, settings);
    platform::Published<bool> isTestMode{false};
    platform::Published<bool> disableWindowDrag{false};
    FrameContext context{browser, variables, settings, isTestMode, disableWindowDrag, {}, {}};
};

class SidebarDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(testing::startKitSession());
    }
};

TEST_F(SidebarDesktop, TheBodyAndButtonsFollowTheTabAndTheWindow) {
    Frame frame;
    frame.variables->setShowFullChat(false);
    BrowserTabPtr tab = frame.browser->createTab();
    Gtk::Window window;
    window.set_default_size(360, 700);
    SidebarView sidebar(frame.context);
    window.add(sidebar);
    window.show_all();
    testing::serveFor(50ms);

    // A blank tab without an address: the list, nothing to go back to or reload.
    EXPECT_EQ(sidebar.body(), SidebarBody::list);
    EXPECT_FALSE(sidebar.backButton().get_sensitive());
    EXPECT_FALSE(sidebar.reloadButton().get_sensitive());

    tab->isBlankTab.set(false);
    tab->url.set("http://127.0.0.1/a.html");
    tab->canGoBack.set(true);
    EXPECT_EQ(sidebar.body(), SidebarBody::chatPane);
    EXPECT_TRUE(sidebar.backButton().get_sensitive());
    EXPECT_FALSE(sidebar.forwardButton().get_sensitive());
    EXPECT_TRUE(sidebar.reloadButton().get_sensitive());

    frame.variables->setShowFullChat(true);
    testing::serveFor(50ms);
    EXPECT_EQ(sidebar.body(), SidebarBody::list);

    frame.variables->activeView.set(View::testing);
    EXPECT_EQ(sidebar.body(), SidebarBody::testingPanel);

    sidebar.collapseButton().clicked();
    EXPECT_TRUE(frame.variables->fullContentMode().get());
    EXPECT_LT(frame.variables->sidebarFraction().get(), WindowVariables::collapsedBelow);
    window.remove();
}

TEST_F(SidebarDesktop, TheToolBarDropsItsTitlesBelow350AndShowsTheDownloadsButton) {
    Frame frame;
    Gtk::Window window;
    window.set_default_size(500, 60);
    ToolsBarView bar(frame.browser, frame.variables, frame.isTestMode);
    window.add(bar);
    window.show_all();
    ASSERT_TRUE(testing::serveUntil([&] { return bar.get_allocated_width() == 500; }));
    testing::serveFor(50ms);
    EXPECT_FALSE(bar.layout().compact);
    EXPECT_EQ(bar.downloadsButton(), nullptr);

    static int key;
    frame.browser->addDownload(std::make_shared<WebViewDownload>(&key, "/tmp/report.pdf"));
    EXPECT_NE(bar.downloadsButton(), nullptr);
    frame.isTestMode.set(true);
    EXPECT_TRUE(bar.layout().internalButton);

    window.resize(300, 60);
    ASSERT_TRUE(testing::serveUntil([&] { return bar.layout().compact; }));
    window.resize(600, 60);
    ASSERT_TRUE(testing::serveUntil([&] { return !bar.layout().compact; }));
    window.remove();
}

} // namespace
} // namespace kv::app
