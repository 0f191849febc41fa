/*
 * Checks how the registry chooses, revives and fronts windows, which state it hands out, and that
 * closing every tab reaches hidden windows too. Each test builds its own Registry, which joins a
 * real WindowManager to counting callbacks, and registers fake windows whose fields set the scene
 * and whose counters show what was asked of them. The order of calls matters, because asking for
 * the current window or its state can itself bring a hidden window back.
 */
#include "app/window/WindowManager.h"

#include "app/browser/fake/FakeTabWebView.h"
#include "app/window/fake/FakePlatformWindow.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kv::app {
namespace {

// The order of the members matters: settings needs the folder's path, and both must exist before
// variables() can build a state. The manager's callbacks capture this object, so a Registry has to
// stay where it was constructed.
struct Registry {
    test::TempDir folder;
    platform::Settings settings{folder.path() / "settings.json"};
    FakeBrowserWorld world;
    // Counts only the states the manager asked for; a test that calls variables() itself does not
    // raise it.
    int fresh = 0;
    int opened = 0;
    WindowManager manager{[this] {
                              ++fresh;
                              return variables();
                          },
                          [this] { ++opened; }};

    std::shared_ptr<WindowVariables> variables() {
        return std::make_shared<WindowVariables>(Browser::create(world.environment()), settings);
    }
};

// The starting condition of one fake window, in the order visible, minimised, level.
struct WindowSpec {
    bool visible;
    bool minimized;
    int level;
};

TEST(WindowManagerTest, TopmostWindowPicksAShownWindowOrBringsOneBack) {
    struct Case {
        const char* name;
        std::vector<WindowSpec> windows;
        int topmost; // index, -1 for none
        int deminiaturized;
        int fronted;
    };
    // Each row lists its windows in registration order, then the expected index and the calls
    // expected. In "closed and minimised: both" no window is shown, so the only one is chosen from
    // the full list, de-minimised, and then fronted because it is still not visible: 0, 1, 1. In
    // "keep-above minimised does not win" the level 1 window is passed over because a shown window
    // exists, whatever its level.
    const Case cases[] = {
        {"empty registry", {}, -1, 0, 0},
        {"one visible", {{true, false, 0}}, 0, 0, 0},
        {"visible beats minimised", {{true, true, 0}, {true, false, 0}}, 1, 0, 0},
        {"only minimised: de-minimised", {{true, true, 0}}, 0, 1, 0},
        {"all closed: first registered fronted", {{false, false, 0}, {false, false, 0}}, 0, 0, 1},
        {"closed and minimised: both", {{false, true, 0}}, 0, 1, 1},
        {"keep-above wins over normal", {{true, false, 0}, {true, false, 1}}, 1, 0, 0},
        {"keep-above minimised does not win", {{true, false, 0}, {true, true, 1}}, 0, 0, 0},
        {"all closed: keep-above fronted", {{false, false, 0}, {false, false, 1}}, 1, 0, 1},
        {"equal levels: registration order", {{true, false, 0}, {true, false, 0}}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Registry registry;
        std::vector<std::shared_ptr<FakePlatformWindow>> windows;
        for (const WindowSpec& spec : c.windows) {
            auto window = std::make_shared<FakePlatformWindow>();
            window->visible = spec.visible;
            window->minimized = spec.minimized;
            window->windowLevel = spec.level;
            windows.push_back(window);
            registry.manager.registerWindow(window, registry.variables());
        }
        const auto topmost = registry.manager.topmostWindow();
        if (c.topmost < 0) {
            EXPECT_EQ(topmost, nullptr) << c.name;
            // Without a window there are no counters to compare.
            continue;
        }
        EXPECT_EQ(topmost, windows[std::size_t(c.topmost)]) << c.name;
        // The counts are summed over all windows, so a call made on a window that was not chosen
        // fails the row as well.
        int deminiaturized = 0, fronted = 0;
        for (const auto& window : windows) {
            deminiaturized += window->deminiaturized;
            fronted += window->fronted;
        }
        EXPECT_EQ(deminiaturized, c.deminiaturized) << c.name;
        EXPECT_EQ(fronted, c.fronted) << c.name;
    }
}

TEST(WindowManagerTest, RegisteringAWindowTwiceKeepsOneEntryWithTheLaterState) {
    Registry registry;
    auto window = std::make_shared<FakePlatformWindow>();
    auto first = registry.variables();
    auto second = registry.variables();
    registry.manager.registerWindow(window, first);
    registry.manager.registerWindow(window, second);
    ASSERT_EQ(registry.manager.windowToVariables().size(), 1u);
    EXPECT_EQ(registry.manager.windowToVariables().front().second, second);
    // The fake window is visible by default, so it is the current one and the lookup has to give
    // the later state.
    EXPECT_EQ(registry.manager.currentWindowVariables(), second);
}

TEST(WindowManagerTest, WithoutAWindowTheCurrentStateIsAFreshOneOfNoWindow) {
    Registry registry;
    // Nothing is registered, so topmostWindow returns null and each of the two calls runs the
    // factory once.
    const auto a = registry.manager.currentWindowVariables();
    const auto b = registry.manager.currentWindowVariables();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b) << "a fresh state per call";
    EXPECT_EQ(registry.fresh, 2);
    EXPECT_TRUE(registry.manager.windowToVariables().empty()) << "never registered";
}

TEST(WindowManagerTest, ClosedWindowsStayRegisteredWithTheirState) {
    Registry registry;
    auto kept = std::make_shared<FakePlatformWindow>();
    auto state = registry.variables();
    registry.manager.registerWindow(kept, state);
    // Hiding the window stands for the user closing it; the entry in the registry is untouched.
    kept->visible = false;
    // This lookup has a side effect: no window is shown, so topmostWindow fronts the hidden one,
    // which the next check relies on.
    EXPECT_EQ(registry.manager.currentWindowVariables(), state);
    EXPECT_TRUE(kept->visible) << "brought back";
    EXPECT_EQ(registry.fresh, 0);
}

TEST(WindowManagerTest, OpenMainWindowFrontsARegisteredWindowOrOpensOne) {
    Registry registry;
    // With an empty registry the call has to reach the opening callback.
    registry.manager.openMainWindow();
    EXPECT_EQ(registry.opened, 1);
    auto window = std::make_shared<FakePlatformWindow>();
    registry.manager.registerWindow(window, registry.variables());
    registry.manager.openMainWindow();
    EXPECT_EQ(registry.opened, 1);
    // The window was visible, so topmostWindow did not front it and the one call comes from
    // openMainWindow. A hidden window would count 2, one from each.
    EXPECT_EQ(window->fronted, 1);
}

TEST(WindowManagerTest, SignOutClosesEveryTabOfEveryWindowThroughCloseTab) {
    Registry registry;
    std::vector<std::shared_ptr<WindowVariables>> states;
    // The second window is hidden, to show that closing tabs does not depend on visibility.
    for (bool visible : {true, false}) {
        auto window = std::make_shared<FakePlatformWindow>();
        window->visible = visible;
        states.push_back(registry.variables());
        registry.manager.registerWindow(window, states.back());
    }
    std::vector<BrowserTabPtr> opened;
    for (const auto& state : states)
        for (int i = 0; i < 2; ++i)
            opened.push_back(state->browser.get()->createTab());
    // The sub-tab is left out of the opened list, because closeEveryTab does not close it
    // directly: it has to go with its parent.
    const BrowserTabPtr child = states[0]->browser.get()->createTab({.parent = opened[0]});
    for (const auto& tab : opened)
        tab->setAgentIsRunning(true);
    child->setAgentIsRunning(true);

    registry.manager.closeEveryTab();
    // Compares with the tabs from before and does not expect an empty list, so a tab that appeared
    // during closing would not fail the test.
    for (const auto& state : states)
        for (const BrowserTabPtr& tab : state->browser.get()->browserTabs.get())
            for (const auto& old : opened)
                EXPECT_FALSE(sameTab(tab, old)) << "a tab from before is still listed";
    for (const auto& tab : opened)
        EXPECT_FALSE(tab->agentIsRunning().get());
    EXPECT_FALSE(child->agentIsRunning().get()) << "sub-tabs close with their parent";
}

} // namespace
} // namespace kv::app
