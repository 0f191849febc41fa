/*
 * Checks the menu bar built for each sign-in state and what happens when one of its actions is
 * run. The menu tests are pure data: a user and an internal flag go through menuStateFor and
 * menuBarFor, and the result is compared by titles or whole items. The command tests build a fresh
 * Commands fixture, set its user, run actions by name and then read settings, window state and
 * counters back. Both halves share internalByRule, so the menu shown and the check made when an
 * item is chosen are tested against the same e-mail list.
 */
#include "app/shell/MenuModel.h"

#include "app/browser/fake/FakeTabWebView.h"
#include "app/shell/MenuCommands.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::app {
namespace {

const std::vector<std::string> internalEmails = {"dev@kevolta.test", "qa@kevolta.test"};

std::vector<std::string> titles(const std::vector<MenuModel>& menus) {
    std::vector<std::string> names;
    for (const auto& menu : menus)
        names.push_back(menu.title);
    return names;
}

KevoltaUser userWithEmail(std::string id, std::string email) {
    return KevoltaUser{.id = std::move(id), .name = "Someone", .email = std::move(email)};
}

// The sign-in manager's rule for who is internal, as it answers for a user whose token verified.
bool internalByRule(const std::optional<KevoltaUser>& user) {
    // The test for a user comes first, so a signed-out state answers false without reading an
    // e-mail.
    return user && isInternalEmail(user->email, internalEmails);
}

TEST(MenuModelTest, TheMenuBarFollowsTheSignInState) {
    struct Case {
        const char* name;
        std::optional<KevoltaUser> user;
        bool internal;
        std::vector<std::string> menus;
    };
    // The last row passes true for internal with no user: the flag alone must bring up neither
    // "File" nor "Develop".
    const Case cases[] = {
        {"signed out", std::nullopt, false, {"Kevolta"}},
        {"signed in", userWithEmail("u1", "someone@kevolta.test"), false, {"Kevolta", "File"}},
        {"internal", userWithEmail("u2", "dev@kevolta.test"), true, {"Kevolta", "File", "Develop"}},
        {"a stale internal answer while signed out", std::nullopt, true, {"Kevolta"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titles(menuBarFor(menuStateFor(c.user, c.internal))), c.menus) << c.name;
}

TEST(MenuModelTest, TheDevelopMenuFollowsTheSignInRuleForInternalUsers) {
    struct Case {
        const char* name;
        KevoltaUser user;
        bool develop;
    };
    const Case cases[] = {
        {"listed", userWithEmail("u2", "dev@kevolta.test"), true},
        {"e-mail differing in case", userWithEmail("u3", "Dev@kevolta.test"), false},
        {"e-mail with a blank", userWithEmail("u4", "dev@kevolta.test "), false},
        {"not listed", userWithEmail("u5", "someone@kevolta.test"), false},
    };
    for (const Case& c : cases) {
        const auto titlesShown = titles(menuBarFor(menuStateFor(c.user, internalByRule(c.user))));
        // The size is tested before back(), so an empty menu bar gives false instead of undefined
        // behaviour. "Develop" counts only as the last of three menus.
        EXPECT_EQ(titlesShown.size() == 3 && titlesShown.back() == "Develop", c.develop) << c.name;
    }
}

TEST(MenuModelTest, ItemsShortcutsAndOrder) {
    const auto menus = menuBarFor({.signedIn = true, .internal = true});
    // Fatal on purpose: the lines below index up to menus[2].
    ASSERT_EQ(menus.size(), 3u);
    // Action names are spelled out instead of taken from menu_actions, so changing a constant
    // there fails here. Vector equality also fixes the order and number of items.
    const std::vector<MenuItemModel> file = {
        {"New tab", "new-tab", "<Control>t"},
        {"Close tab", "close-tab", "<Control>w"},
        {"Toggle full content mode", "toggle-full-content-mode", "<Control>s"},
        {"Select input field", "select-input-field", "<Control>l"},
    };
    EXPECT_EQ(menus[1].items, file);
    const std::vector<MenuItemModel> develop = {
        {"Settings", "develop-settings", "<Alt>s"},
        {"Open Testing View", "open-testing-view", "<Alt>t"},
        {"Open BatchTest View", "open-batch-test-view", ""},
        {"Enable test mode", "enable-test-mode", ""},
        {"Disable test mode", "disable-test-mode", ""},
        {"Enable voice out", "enable-voice-out", ""},
    };
    EXPECT_EQ(menus[2].items, develop);
    EXPECT_EQ(menus[0].items.front().label, "Check for Updates…");
    EXPECT_EQ(menus[0].items.back(), (MenuItemModel{"Quit", "quit", "<Control>q"}));
}

// Member order matters: settings needs the folder, agentSettings and window need settings, and
// commands comes last because it points at the members above. Its callbacks capture this, so a
// copied or moved fixture would still act on the original object.
struct Commands {
    test::TempDir folder;
    platform::Settings settings{folder.path() / "settings.json"};
    AgentSettings agentSettings{settings};
    FakeBrowserWorld world;
    std::shared_ptr<WindowVariables> window =
        std::make_shared<WindowVariables>(Browser::create(world.environment()), settings);
    // Read through the callback each time the internal check runs, so a test can set it after
    // construction. Empty means signed out.
    std::optional<KevoltaUser> user;
    VoiceModel voice;
    int denied = 0;
    int settingsOpened = 0;
    MenuCommands commands{MenuServices{
        .currentWindowVariables = [this] { return window; },
        .isInternalUser = [this] { return internalByRule(user); },
        .agentSettings = &agentSettings,
        .voice = &voice,
        .checkForUpdates = [] {},
        .quit = [] {},
        .openDevelopSettings = [this] { ++settingsOpened; },
        .showAccessDenied = [this] { ++denied; },
    }};
};

struct Switches {
    bool testMode, system1, system2, twoLevelPlanner;
    WindowVariables::View view;
    bool operator==(const Switches&) const = default;
};

// The values must follow the declaration order of Switches: four bools stand side by side, so
// swapping two would still compile.
Switches read(Commands& c) {
    return {c.agentSettings.isTestMode.get(), c.agentSettings.isSystem1Enabled(),
            c.agentSettings.isSystem2Enabled(), c.agentSettings.use2LevelPlanner(),
            c.window->activeView.get()};
}

TEST(MenuModelTest, TestModeSequences) {
    using View = WindowVariables::View;
    struct Case {
        const char* name;
        bool twoLevelPlannerBefore;
        std::vector<std::string> actions;
        Switches after;
    };
    // Expected values read: test mode, system 1, system 2, two-level planner, view. In the second
    // row the planner starts on, enabling turns it and system 2 off, and disabling brings back
    // system 2 only, hence {false, true, true, false, chat}. Disabling without enabling first
    // leaves the planner on.
    const Case cases[] = {
        {"enable", true, {"enable-test-mode"}, {true, true, false, false, View::testing}},
        {"disable leaves the planner off",
         true,
         {"enable-test-mode", "disable-test-mode"},
         {false, true, true, false, View::chat}},
        {"disable alone keeps the planner",
         true,
         {"disable-test-mode"},
         {false, true, true, true, View::chat}},
        {"testing view", false, {"open-testing-view"}, {false, true, true, false, View::testing}},
        {"batch-test view", false, {"open-batch-test-view"}, {false, true, true, false, View::batchTesting}},
    };
    for (const Case& c : cases) {
        Commands commands;
        commands.user = userWithEmail("u", "dev@kevolta.test");
        // Turned on explicitly, so the false expected after "enable-test-mode" must come from the
        // command.
        commands.agentSettings.setIsSystem2Enabled(true);
        commands.agentSettings.setUse2LevelPlanner(c.twoLevelPlannerBefore);
        for (const auto& action : c.actions)
            commands.commands.run(action);
        EXPECT_EQ(read(commands), c.after) << c.name;
        EXPECT_EQ(commands.denied, 0) << c.name;
    }
}

TEST(MenuModelTest, InternalItemsTestTheUserAgainWhenChosen) {
    const std::vector<std::optional<KevoltaUser>> outsiders = {
        std::nullopt, userWithEmail("u", "someone@kevolta.test"), userWithEmail("u", "DEV@kevolta.test")};
    const char* internalOnly[] = {"open-testing-view", "open-batch-test-view", "enable-test-mode",
                                  "disable-test-mode"};
    for (const auto& user : outsiders)
        for (const char* action : internalOnly) {
            // A new fixture for each of the 12 pairs of user and action, so the count of refusals
            // starts at 0 and must end at exactly 1.
            Commands commands;
            commands.user = user;
            // Taken after the user is set and before the action runs, so equality afterwards shows
            // that the refusal left all five values alone.
            const Switches before = read(commands);
            commands.commands.run(action);
            EXPECT_EQ(commands.denied, 1) << action;
            EXPECT_EQ(read(commands), before) << action << ": nothing changes";
        }
}

// No user is set here, so every action in this test must work while signed out, including the two
// "Develop" items at the end.
TEST(MenuModelTest, WindowCommandsActOnTheCurrentWindow) {
    Commands commands;
    commands.commands.run("toggle-full-content-mode");
    EXPECT_TRUE(commands.window->fullContentMode().get());
    EXPECT_DOUBLE_EQ(commands.window->sidebarFraction().get(), 0.0);
    // The second toggle must undo the first: the sidebar fraction goes from 0.0 back to 0.235.
    commands.commands.run("toggle-full-content-mode");
    EXPECT_DOUBLE_EQ(commands.window->sidebarFraction().get(), 0.235);

    commands.commands.run("select-input-field");
    EXPECT_TRUE(commands.window->urlInputFieldFocused.get());

    const auto browser = commands.window->browser.get();
    commands.commands.run("new-tab");
    commands.commands.run("new-tab");
    ASSERT_EQ(browser->browserTabs.get().size(), 2u);
    // Kept before closing, because the check below needs the tab that was selected at that moment.
    const BrowserTabPtr selected = browser->selectedBrowserTabUnwrapped.get();
    commands.commands.run("close-tab");
    // Fatal, since front() on an empty list would be undefined.
    ASSERT_EQ(browser->browserTabs.get().size(), 1u);
    EXPECT_FALSE(sameTab(browser->browserTabs.get().front(), selected)) << "the selected tab closed";

    // Switched off first, so finding it on afterwards proves the command did it.
    commands.voice.enabled.set(false);
    commands.commands.run("enable-voice-out");
    EXPECT_TRUE(commands.voice.enabled.get());
    commands.commands.run("develop-settings");
    EXPECT_EQ(commands.settingsOpened, 1) << "not tested again when chosen";
}

TEST(MenuModelTest, TheAccessDeniedTextNamesTheSupportAddress) {
    EXPECT_EQ(
        accessDeniedText("help@kevolta.test"),
        "This feature is only available to internal users. Please contact help@kevolta.test for assistance.");
}

} // namespace
} // namespace kv::app
