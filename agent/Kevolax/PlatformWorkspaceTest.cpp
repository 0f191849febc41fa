/*
 * Checks how the workspace adapter passes a platform desktop on to the agent: running
 * applications, the front one and the main screen. The tests fill a fake desktop, and where needed
 * fake monitors, wrap them in a PlatformWorkspace and read them back. The last test puts the
 * adapter into an agent environment and runs the application queries through it, so the whole path
 * from desktop to query is covered. Missing parts are tested too, down to an adapter without any
 * desktop.
 */
#include "agent/element/PlatformWorkspace.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "platform/screen/fake/FakeScreenCapture.h"
#include "platform/workspace/fake/FakeWorkspace.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using platform::RunningApp;

TEST(PlatformWorkspaceTest, ApplicationsTable) {
    auto desktop = std::make_shared<platform::FakeWorkspace>();
    // The front application is the one whose first flag is set, here pid 11, although it is
    // neither first nor last. The second flag marks an application as terminated.
    desktop->setApps({{10, "Editor", "org.example.Editor", false, false},
                      {11, "", "", true, false},
                      {12, "Viewer", "org.example.Viewer", false, true}});
    PlatformWorkspace ws(desktop);

    auto front = ws.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->pid, 11);
    EXPECT_FALSE(front->localizedName); // empty texts read as absent
    EXPECT_FALSE(front->bundleIdentifier);

    auto all = ws.runningApplications();
    // The list keeps the desktop's order and still contains the terminated viewer, so callers have
    // to look at that flag themselves.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].localizedName, "Editor");
    EXPECT_EQ(all[0].bundleIdentifier, "org.example.Editor");
    EXPECT_TRUE(all[2].terminated);

    struct Case {
        const char* name;
        pid_t pid;
        bool found;
    };
    // Pids that can belong to no application must come back as absent.
    const Case cases[] = {
        {"listed application", 10, true},
        {"negative pid", -1, false},
        {"zero pid", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ws.runningApplication(c.pid).has_value(), c.found);
    }
}

TEST(PlatformWorkspaceTest, MainScreenTable) {
    auto desktop = std::make_shared<platform::FakeWorkspace>();
    auto screens = std::make_shared<platform::FakeScreenCapture>(1280, 800);
    // The last flag marks the primary monitor, placed second so that taking the first would fail.
    // The frame reported is its full area and not the smaller second rectangle, which starts at y
    // 30.
    screens->setMonitors({{"left", {0, 0, 1000, 700}, {0, 0, 1000, 700}, false},
                          {"right", {1000, 0, 1920, 1080}, {1000, 30, 1920, 1050}, true}});
    PlatformWorkspace withScreens(desktop, screens);
    EXPECT_TRUE(withScreens.hasMainScreen());
    EXPECT_EQ(withScreens.mainScreenFrame(), (std::array<double, 4>{1000, 0, 1920, 1080})); // the primary one

    // Without a screen source a main screen is still reported but its frame is unknown, so a true
    // hasMainScreen does not promise a frame.
    PlatformWorkspace withoutScreens(desktop);
    EXPECT_TRUE(withoutScreens.hasMainScreen());
    EXPECT_FALSE(withoutScreens.mainScreenFrame());

    // A null desktop gives empty answers to each of these calls.
    PlatformWorkspace nothing(nullptr);
    EXPECT_FALSE(nothing.hasMainScreen());
    EXPECT_FALSE(nothing.frontmostApplication());
    EXPECT_TRUE(nothing.runningApplications().empty());
}

TEST(PlatformWorkspaceTest, KevolaxQueriesReadThePlatformDesktop) {
    auto desktop = std::make_shared<platform::FakeWorkspace>();
    desktop->setApps({{10, "Editor", "org.example.Editor", false, false},
                      {20, "Fixture", "kv-fixture-gtk3", true, false}});
    testing::FakeEnvironment environment{testing::WithDevices::no};
    environment->workspace = std::make_shared<PlatformWorkspace>(desktop);
    EXPECT_EQ(Kevolax::getCurrentApplications(*environment), (std::vector<std::string>{"Editor", "Fixture"}));
    EXPECT_EQ(Kevolax::getCurrentAppAndURL(*environment),
              (Kevolax::CurrentAppAndURL{"Fixture", std::nullopt}));
    // The editor is not in front, so this lookup has to search the whole list. The result is
    // checked before it is dereferenced.
    ASSERT_TRUE(runningApplication(*environment, "org.example.Editor"));
    EXPECT_EQ(runningApplication(*environment, "org.example.Editor")->pid, 10);
}

} // namespace
} // namespace kv::agent
