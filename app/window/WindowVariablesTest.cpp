/*
 * Checks a new window's defaults, the setting that windows share, and the rules tying the side
 * area's width to full-content mode. The width rules are run as sequences of setter calls on a new
 * window per row, and the end state is compared, since one call may set off others inside
 * WindowVariables. The last test listens to the signals to show that repeating a value is silent.
 */
#include "app/window/WindowVariables.h"

#include "app/browser/fake/FakeTabWebView.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kv::app {
namespace {

// The members are built in this order because the settings need the folder and the variables need
// both the settings and the world.
struct Window {
    test::TempDir folder;
    platform::Settings settings{folder.path() / "settings.json"};
    FakeBrowserWorld world;
    WindowVariables variables{Browser::create(world.environment()), settings};
};

TEST(WindowVariablesTest, ANewWindowShowsTheChatWithTheDefaultSideArea) {
    Window window;
    EXPECT_EQ(window.variables.activeView.get(), WindowVariables::View::chat);
    EXPECT_DOUBLE_EQ(window.variables.sidebarFraction().get(), 0.235);
    EXPECT_DOUBLE_EQ(window.variables.preCollapseSidebarFraction().get(), 0.2);
    EXPECT_FALSE(window.variables.fullContentMode().get());
    EXPECT_FALSE(window.variables.urlInputFieldFocused.get());
    // The key is absent from the new settings file, so the fallback of true applies.
    EXPECT_TRUE(window.variables.showFullChat()) << "never stored";
    EXPECT_NE(window.variables.browser.get(), nullptr);
}

TEST(WindowVariablesTest, ShowFullChatIsSharedThroughTheSettingsFile) {
    Window window;
    window.variables.setShowFullChat(false);
    // A second window on the same settings object, but with a Browser of its own.
    WindowVariables other(Browser::create(window.world.environment()), window.settings);
    EXPECT_FALSE(other.showFullChat());
    // The key is written out here, so renaming the stored key would fail the test.
    EXPECT_EQ(window.settings.boolean("showFullChat"), false);
    EXPECT_NE(other.browser.get(), window.variables.browser.get()) << "each window has its own tabs";
}

TEST(WindowVariablesTest, TheSideAreaWidthAndFullContentModeFollowEachOther) {
    using Step = std::function<void(WindowVariables&)>;
    const auto fraction = [](double v) -> Step {
        return [v](WindowVariables& w) { w.setSidebarFraction(v); };
    };
    const auto mode = [](bool on) -> Step { return [on](WindowVariables& w) { w.setFullContentMode(on); }; };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double fraction;
        double remembered;
        bool fullContent;
    };
    // The expected values are the fraction, the remembered fraction and the mode after the last
    // step. In "restoring 0.009 collapses again", the first step remembers 0.009 and collapses to
    // 0; mode off brings 0.009 back, which is below 0.01, so the mode goes on again and the
    // fraction returns to 0. In "exactly 0.01" the comparison is strict, so nothing is remembered
    // and the default 0.2 stays.
    const Case cases[] = {
        {"mode on from 0.3 collapses and remembers", {fraction(0.3), mode(true)}, 0.0, 0.3, true},
        {"mode off again restores 0.3", {fraction(0.3), mode(true), mode(false)}, 0.3, 0.3, false},
        {"0.009 switches the mode on", {fraction(0.009)}, 0.0, 0.009, true},
        {"restoring 0.009 collapses again", {fraction(0.009), mode(false)}, 0.0, 0.009, true},
        {"0.5 while on gives the remembered value",
         {fraction(0.3), mode(true), fraction(0.5)},
         0.3,
         0.3,
         false},
        {"exactly 0.01 leaves the mode off", {fraction(0.01)}, 0.01, 0.2, false},
        {"dragging to 0 remembers the dragged 0", {fraction(0.0)}, 0.0, 0.0, true},
        {"mode on twice changes nothing more", {fraction(0.3), mode(true), mode(true)}, 0.0, 0.3, true},
        {"mode off while off changes nothing", {fraction(0.3), mode(false)}, 0.3, 0.2, false},
    };
    for (const Case& c : cases) {
        Window window;
        for (const Step& step : c.steps)
            step(window.variables);
        EXPECT_DOUBLE_EQ(window.variables.sidebarFraction().get(), c.fraction) << c.name;
        EXPECT_DOUBLE_EQ(window.variables.preCollapseSidebarFraction().get(), c.remembered) << c.name;
        EXPECT_EQ(window.variables.fullContentMode().get(), c.fullContent) << c.name;
    }
}

TEST(WindowVariablesTest, SettingTheModeToItsValueAnnouncesNothing) {
    Window window;
    window.variables.setSidebarFraction(0.3);
    // Done before the listeners are connected, so the real switch and its collapse to 0 are not
    // counted.
    window.variables.setFullContentMode(true);
    int announcements = 0;
    sigc::connection a = window.variables.fullContentModeChanged().connect([&](bool) { ++announcements; });
    sigc::connection b = window.variables.sidebarFractionChanged().connect([&](double) { ++announcements; });
    window.variables.setFullContentMode(true);
    // The fraction is already 0 and the mode already on, so this repeats both values; the count
    // stays 0 only if setting an equal value emits no signal.
    window.variables.setSidebarFraction(0.0);
    EXPECT_EQ(announcements, 0);
    // The slots refer to the local counter, which is destroyed before the window, so they are
    // disconnected first.
    a.disconnect();
    b.disconnect();
}

} // namespace
} // namespace kv::app
