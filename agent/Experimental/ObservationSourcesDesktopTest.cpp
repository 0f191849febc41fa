// The environment's observation of the desktop names the folder a file manager in front shows: a GTK
// file manager that Debian ships (Thunar), opened on a folder of a private home, in front.

#include "agent/Experimental/Env.h"
#include "agent/Experimental/ObservationSources.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The path is fixed rather than searched for on PATH, so the existence check below can fail with
// the package hint before a process is started.
constexpr const char* kFileManager = "/usr/bin/thunar";

TEST(ObservationSourcesDesktopTest, TheFolderAFileManagerShowsIsInTheObservation) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
    ASSERT_TRUE(fs::exists(kFileManager)) << kFileManager << " is missing: scripts/packages.txt installs it";
    // Declared before the process object, so it is destroyed after it: the home folder outlives
    // the file manager that runs in it.
    kv::test::TempDir home;
    const fs::path folder = home / "Documents" / "Quarterly reports";
    fs::create_directories(folder);
    kv::test::ProcessOptions options;
    options.arguments = {folder.string()};
    options.log = kv::test::ProcessOptions::LogArgument::omit;
    // HOME and the three XDG folders all lie in the temporary home, so settings and caches of the
    // real user neither affect the run nor get changed by it. GDK_BACKEND makes GTK open an X11
    // window even where Wayland is available.
    options.environment = {{"HOME", home.path().string()},
                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                           {"XDG_DATA_HOME", (home / ".local/share").string()},
                           {"XDG_CACHE_HOME", (home / ".cache").string()},
                           {"GDK_BACKEND", "x11"}};
    kv::test::FixtureProcess fileManager(kFileManager, std::move(options));
    // The expected title starts with the last component of the folder, so a match also shows that
    // the argument was opened and not the home folder.
    const unsigned long window = fileManager.waitForWindow("Quarterly reports - Thunar", 30s);
    ASSERT_NE(window, 0u) << "the file manager's window did not open";

    const AgentEnvironment& environment = testing::linuxTestEnvironment();
    // Activation is requested again on every poll, because a window manager may delay or ignore a
    // request. Comparing process ids keeps another window in front from passing.
    ASSERT_TRUE(kv::test::eventually([&] {
        (void)environment.desktop->activateWindow(window);
        auto front = workspace(environment)->frontmostApplication();
        return front && front->pid == fileManager.pid();
    })) << "the file manager never came to the front";

    Env env({}, {.observations = desktopObservationSources(testing::linuxEnvironmentForTest().environment)});
    TextObservation text;
    // The text is declared outside the lambda so that a timeout can report the last observation.
    // The location is expected as a plain path with its spaces, not as a percent-encoded file URL.
    EXPECT_TRUE(kv::test::eventually([&] {
        text = env.textObservation(false);
        return text.browserURL == folder.string();
    })) << "location "
        << text.browserURL.value_or("(none)") << ", front application "
        << text.frontmostAppName.value_or("(none)");
}

} // namespace
} // namespace kv::agent
