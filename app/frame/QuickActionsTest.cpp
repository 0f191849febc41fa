/*
 * Checks openChatPanel and openSavedActionsPanel without building a widget: each row sets a
 * side-area fraction, may collapse the area through full-content mode, opens a panel and compares
 * the fraction, mode, view and blank flag.
 */
#include "app/frame/QuickActionsView.h"

#include "app/browser/fake/FakeTabWebView.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using View = WindowVariables::View;

// Declared in order of need: the variables come last, as they are built from the browser and the
// settings.
struct Window {
    test::TempDir folder;
    platform::Settings settings{folder.path() / "settings.json"};
    FakeBrowserWorld world;
    std::shared_ptr<Browser> browser = Browser::create(world.environment());
    WindowVariables variables{browser, settings};
};

TEST(QuickActionsTest, APanelControlReopensACollapsedSideAreaAtItsRememberedWidth) {
    struct Case {
        const char* name;
        double before; // the side area's fraction before the collapse (none: stays open)
        bool collapse;
        bool savedActions; // else the chat control
        double fraction;
        bool fullContent;
        View view;
        bool blankAfter;
    };
    // In the first row 0.3 collapses, and the chat control must bring back 0.3 and leave
    // full-content mode; the last two never collapse and must stay at 0.4.
    const Case cases[] = {
        {"chat after a collapse from 0.3", 0.3, true, false, 0.3, false, View::chat, true},
        {"saved actions after a collapse from 0.3", 0.3, true, true, 0.3, false, View::bookmark, false},
        {"chat with the side area open leaves its width", 0.4, false, false, 0.4, false, View::chat, true},
        {"saved actions with the side area open", 0.4, false, true, 0.4, false, View::bookmark, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window window;
        window.variables.setSidebarFraction(c.before);
        if (c.collapse)
            window.variables.setFullContentMode(true);
        BrowserTabPtr tab = window.browser->createTab();
        // With the tab known to be blank at first, a non-blank result must come from the control.
        ASSERT_TRUE(tab->isBlankTab.get());
        // Starts on a view other than the expected one, so the later check proves a change.
        window.variables.activeView.set(c.savedActions ? View::chat : View::memo);
        if (c.savedActions)
            openSavedActionsPanel(window.variables, *tab);
        else
            openChatPanel(window.variables);
        EXPECT_NEAR(window.variables.sidebarFraction().get(), c.fraction, 1e-12);
        EXPECT_EQ(window.variables.fullContentMode().get(), c.fullContent);
        EXPECT_EQ(window.variables.activeView.get(), c.view);
        EXPECT_EQ(tab->isBlankTab.get(), c.blankAfter);
    }
}

} // namespace
} // namespace kv::app
