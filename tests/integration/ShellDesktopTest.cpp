// The application as a person and other programs start it: one window of the default size without
// a title bar, a query given at launch, and later launches (addresses, a script address, a query,
// the application's own URL through the desktop entry) handed to the running instance.

#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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
    const auto ready = app->process().waitForEvent({{"event", "ready"}}, 5s);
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

} // namespace
} // namespace kv::test
