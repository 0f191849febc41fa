// The application as a person and other programs start it: one window of the default size without
// a title bar, a query given at launch, and later launches (addresses, a script address, a query,
// the application's own URL through the desktop entry) handed to the running instance. A person who
// signed in before is restored from the keyring and, as an internal user, gets the Develop menu.

#include "SignedInMachine.h"
#include "platform/input/Keysym.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path kevolta() {
    return binaryDir() / "app" / "kevolta";
}

// The instance's name on the session bus: each test its own, so that tests running side by side
// never hand their launches to each other.
std::string uniqueApplicationId() {
    static std::atomic<int> counter{0};
    return "com.kevolta.KevoltaBrowser.t" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        id = uniqueApplicationId();
    }

    std::unique_ptr<AppDriver> launch(std::vector<std::string> arguments) {
        AppDriverOptions options;
        options.program = kevolta();
        options.arguments = std::move(arguments);
        options.environment = {{"KV_APPLICATION_ID", id}};
        options.stub = StubBackend::start;
        options.stubStaticDir = sourceDir() / "tests" / "fixtures" / "pages";
        options.readyTimeout = 60s;
        return AppDriver::start(std::move(options));
    }

    // A later launch with the same private folders; it ends once the running instance has taken
    // its arguments.
    void launchAgain(AppDriver& app, std::vector<std::string> arguments) {
        ProcessOptions options;
        options.arguments = std::move(arguments);
        options.log = ProcessOptions::LogArgument::omit;
        options.environment = environmentOf(app);
        FixtureProcess second(kevolta(), std::move(options));
        ASSERT_TRUE(eventuallyEnded(second)) << "the second launch did not end";
        EXPECT_EQ(second.exitStatus(), 0);
    }

    std::vector<std::pair<std::string, std::string>> environmentOf(AppDriver& app) {
        return {{"KV_APPLICATION_ID", id},
                {"HOME", app.home().string()},
                {"XDG_CONFIG_HOME", (app.home() / ".config").string()},
                {"XDG_DATA_HOME", (app.home() / ".local/share").string()},
                {"XDG_CACHE_HOME", (app.home() / ".cache").string()},
                {"GDK_BACKEND", "x11"}};
    }

    static bool eventuallyEnded(FixtureProcess& process) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (process.running()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    std::string id;
};

TEST_F(Shell, AQueryAtLaunchShowsOneWindowOfTheDefaultSizeAndReachesTheSelectedTab) {
    auto app = launch({"--query", "find the weather"});
    const auto ready = app->process().waitForEvent({{"event", "ready"}});
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["width"], 1400);
    EXPECT_EQ((*ready)["height"], 900);
    EXPECT_TRUE(app->process().waitForEvent({{"event", "query-sent"}, {"query", "find the weather"}}, 20s));
    EXPECT_EQ(app->process().eventsMatching({{"event", "window-opened"}}).size(), 1u);
    EXPECT_NE(app->window(), 0ul);
    app->screenshot("window");
}

TEST_F(Shell, LaterLaunchesHandTheirAddressesAndQueriesToTheRunningInstance) {
    auto app = launch({});
    const std::string page = app->stub()->url("/pages/index.html");

    launchAgain(*app, {page});
    EXPECT_TRUE(app->process().waitForEvent({{"event", "tab-opened"}, {"url", page}}, 20s));
    EXPECT_TRUE(app->process().waitForEvent({{"event", "loaded"}, {"uri", page}}, 60s));

    launchAgain(*app, {"javascript:alert(1)"});
    ASSERT_TRUE(app->process().waitForEvent(
        {{"event", "forwarded"}, {"arguments", {kevolta().string(), "javascript:alert(1)"}}}, 20s));
    launchAgain(*app, {"--query", "second query"});
    EXPECT_TRUE(app->process().waitForEvent({{"event", "query-sent"}, {"query", "second query"}}, 20s));
    EXPECT_EQ(app->process().eventsMatching({{"event", "tab-opened"}}).size(), 1u)
        << "a script address opens no tab";
    EXPECT_EQ(app->process().eventsMatching({{"event", "window-opened"}}).size(), 1u);
    app->screenshot("page-tab");
}

// Without a name given, each start takes the name of its profile (its private folders): a start with
// another profile opens a browser of its own on its own folders, one after the other in one session,
// while a start with the first profile hands its address to the first.
TEST_F(Shell, AnotherProfileOpensItsOwnWindowWhileTheSameProfileHandsOver) {
    id.clear();
    auto first = launch({});
    const std::string secondPage = first->stub()->url("/pages/index.html") + "?second";
    auto second = launch({secondPage});
    ASSERT_TRUE(second->process().waitForEvent({{"event", "window-opened"}}, 20s))
        << "the second profile opened no window of its own";
    EXPECT_TRUE(second->process().waitForEvent({{"event", "loaded"}, {"uri", secondPage}}, 60s));
    second->screenshot("second-profile");

    const std::string firstPage = first->stub()->url("/pages/index.html") + "?first";
    launchAgain(*first, {firstPage});
    EXPECT_TRUE(first->process().waitForEvent({{"event", "loaded"}, {"uri", firstPage}}, 60s));
    first->screenshot("first-profile");

    const struct {
        const char* profile;
        AppDriver& app;
        std::string own;
        std::string other;
    } profiles[] = {{"first", *first, firstPage, secondPage}, {"second", *second, secondPage, firstPage}};
    for (const auto& [profile, app, own, other] : profiles) {
        SCOPED_TRACE(profile);
        EXPECT_TRUE(app.process().running());
        EXPECT_EQ(app.process().eventsMatching({{"event", "window-opened"}}).size(), 1u);
        EXPECT_TRUE(app.process().eventsMatching({{"event", "loaded"}, {"uri", other}}).empty())
            << "the other profile's page opened here";
        // The page's web data went into this profile's own folders.
        EXPECT_TRUE(fs::exists(app.home() / ".local/share/kevolta/browsing"));
    }
}

TEST_F(Shell, TheOwnUrlThroughTheDesktopEntryFrontsTheWindowAndOpensNoTab) {
    auto app = launch({});
    const fs::path applications = app->home() / ".local/share/applications";
    fs::create_directories(applications);
    fs::copy_file(binaryDir() / "app" / "applications" / "kevolta.desktop", applications / "kevolta.desktop");
    // The index that installing a desktop entry rebuilds (update-desktop-database).
    std::ofstream(applications / "mimeinfo.cache")
        << "[MIME Cache]\nx-scheme-handler/kevolta-browser=kevolta.desktop;\n";

    ProcessOptions options;
    options.arguments = {"open", "kevolta-browser://main"};
    options.log = ProcessOptions::LogArgument::omit;
    options.environment = environmentOf(*app);
    FixtureProcess gio("/usr/bin/gio", std::move(options));
    ASSERT_TRUE(eventuallyEnded(gio));
    EXPECT_EQ(gio.exitStatus(), 0);
    EXPECT_TRUE(app->process().waitForEvent(
        {{"event", "forwarded"}, {"arguments", {kevolta().string(), "kevolta-browser://main"}}}, 20s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app->process().eventsMatching({{"event", "tab-opened"}}).empty());
}

namespace keys = platform::keysym;

TEST_F(Shell, ARestoredInternalUserGetsTheDevelopMenuWithOneSettingsWindowAndFullContentMode) {
    SignedInMachine machine;
    AppDriverOptions options;
    options.program = kevolta();
    options.environment = machine.programEnvironment();
    options.environment.emplace_back("KV_APPLICATION_ID", id);
    options.readyTimeout = 60s;
    auto app = AppDriver::start(std::move(options));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "ready"}}));

    ASSERT_TRUE(
        app->process().waitForEvent({{"event", "menus"}, {"signedIn", true}, {"internal", true}}, 30s))
        << "the stored sign-in was not restored as an internal user";
    EXPECT_TRUE(eventually([&] { return machine.requested("POST", "/v1/users"); }, 20s));
    EXPECT_TRUE(eventually([&] { return machine.requested("GET", "/v1/user/user-7"); }, 20s));
    ASSERT_TRUE(eventually([&] { return machine.requested("GET", "/v1/nearest_server"); }, 20s))
        << "the server choice follows the restore";
    EXPECT_EQ(machine.request("GET", "/v1/nearest_server")
                  ->value(nlohmann::json::json_pointer("/headers/x-user-id"), ""),
              "user-7")
        << "the back-end client asks the sign-in manager who is signed in";
    const auto develop = app->find("AXMenuBarItem", "Develop", 20s);
    ASSERT_TRUE(develop) << app->describeTree();
    ASSERT_TRUE(app->click(*develop));
    EXPECT_TRUE(app->find("AXMenuItem", "Open Testing View", 10s, Presence::onScreen)) << app->describeTree();
    app->screenshot("develop-menu");
    ASSERT_TRUE(app->press(keys::Escape));

    ASSERT_TRUE(app->press('s', {keys::Alt_L}));
    ASSERT_NE(app->process().waitForWindow("Development Settings", 15s), 0u);
    ASSERT_TRUE(app->press('s', {keys::Alt_L}));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "develop-settings-presented"}}))
        << "the second Settings brings the open window forward";
    EXPECT_EQ(app->process().eventsMatching({{"event", "develop-settings-opened"}}).size(), 1u);

    ASSERT_TRUE(app->press('s', {keys::Control_L}));
    EXPECT_TRUE(app->process().waitForEvent({{"event", "full-content-mode"}, {"on", true}}));
    ASSERT_TRUE(app->press('s', {keys::Control_L}));
    EXPECT_TRUE(app->process().waitForEvent({{"event", "full-content-mode"}, {"on", false}}));
    app->screenshot("signed-in-window");
}

} // namespace
} // namespace kv::test
