// Opening applications and addresses on the real desktop: an application by its launcher name, a web
// address through the default browser of a private XDG setup, and a file address that must reach
// nothing.

#include "agent/Control/OpenApp.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using kv::test::eventually;

// The fixture's "ready" lines in a log, each with the pid of a fixture that came up.
std::set<int> readyPids(const std::filesystem::path& log) {
    std::set<int> pids;
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);) {
        auto event = json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == "ready")
            pids.insert(event.value("pid", 0));
    }
    return pids;
}

// Every process started with this log in its environment: the fixtures a test launched, also those
// that never came up far enough to write their "ready" line.
std::set<int> processesLoggingTo(const std::filesystem::path& log) {
    const std::string wanted = "KV_FIXTURE_LOG=" + log.string();
    std::set<int> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(in, variable, '\0');)
            if (variable == wanted)
                pids.insert(std::stoi(name));
    }
    return pids;
}

// A private XDG setup: GLib reads these variables once, so this runs before its first use in the
// process (each test runs in a process of its own). Fixtures it saw start are stopped at the end.
class OpenAppDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        if (!std::filesystem::exists(kv::test::fixtureProgram(kv::test::FixtureApp::gtk3)))
            FAIL() << "fixture gtk3 not built";
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        const std::string dataDirs = kv::test::fixtureDataDir().string() + ":/usr/local/share:/usr/share";
        setenv("XDG_DATA_DIRS", dataDirs.c_str(), 1);
        setenv("KV_FIXTURE_LOG", log.c_str(), 1);
        std::filesystem::create_directories(home / "data/applications");
        std::filesystem::create_directories(home / "config");
        writeFile(log, "");
        ASSERT_TRUE(testing::linuxEnvironmentForTest().complete());
        testing::runCancellationForTest() = false;
    }
    void TearDown() override {
        std::set<int> started = readyPids(log);
        started.merge(processesLoggingTo(log));
        for (int pid : started)
            if (pid > 0 && pid != getpid())
                kill(pid, SIGTERM);
        testing::runCancellationForTest() = false;
    }

    kv::test::TempDir home;
    std::filesystem::path log = home / "fixture.log";
};

TEST_F(OpenAppDesktopTest, OpensTheFixtureByItsLauncherName) {
    KV_REQUIRE_DESKTOP();
    const OpenAppOutcome outcome = openApp(testing::linuxTestEnvironment(), "Fixture App");
    ASSERT_EQ(outcome.kind, OpenAppOutcome::Kind::success);
    ASSERT_TRUE(outcome.app);
    // The window can be in front a moment before the fixture has written its "ready" line.
    std::set<int> started;
    EXPECT_TRUE(eventually([&] { return !(started = readyPids(log)).empty(); }, 10s));
    ASSERT_EQ(started.size(), 1u) << readFile(log);
    EXPECT_EQ(outcome.app->pid, *started.begin());
    EXPECT_EQ(outcome.app->localizedName, "Fixture App");
    EXPECT_EQ(outcome.app->bundleId, "kv-fixture-gtk3");
    EXPECT_FALSE(kv::test::x11WindowsOf(outcome.app->pid, "Fixture Window").empty());
}

// GIO leaves out an entry whose program is not on PATH; Open still names it and says why.
TEST_F(OpenAppDesktopTest, AnEntryWhoseProgramIsNotOnPathIsReportedAsNotLaunchable) {
    KV_REQUIRE_DESKTOP();
    writeFile(home / "data/applications/kv-hidden-calculator.desktop",
              "[Desktop Entry]\nType=Application\nName=Hidden Calculator\nExec=kv-no-such-program --start\n");
    const OpenAppOutcome outcome = openApp(testing::linuxTestEnvironment(), "Hidden Calc");
    EXPECT_EQ(outcome.kind, OpenAppOutcome::Kind::failure);
    EXPECT_EQ(outcome.reason,
              "Could not launch Hidden Calculator: its program \"kv-no-such-program\" is not found on PATH");
    EXPECT_TRUE(readyPids(log).empty());
}

TEST_F(OpenAppDesktopTest, WebAddressesReachTheDefaultBrowserAndFileAddressesNothing) {
    KV_REQUIRE_DESKTOP();
    kv::test::StubServer::Options options;
    options.staticDir = home / "pages";
    writeFile(home / "pages/login.html", "<html><body>login</body></html>");
    kv::test::StubServer stub(options);

    // The "browser": records the addresses it is given, fetches them, and shows a window (the fixture).
    const auto record = home / "opened.txt";
    const auto handler = home / "recorder-browser";
    writeFile(handler, "#!/bin/sh\nif [ $# -gt 0 ]; then\n  printf '%s\\n' \"$@\" >> '" + record.string() +
                           "'\n  curl -s -o /dev/null \"$1\"\nfi\nexec '" +
                           kv::test::fixtureProgram(kv::test::FixtureApp::gtk3).string() +
                           "' --title 'Recorder Window'\n");
    chmod(handler.c_str(), 0755);
    writeFile(home / "data/applications/kv-recorder-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder Browser\nExec=" + handler.string() +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/file;\n");
    writeFile(home / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=kv-recorder-browser.desktop\n"
              "x-scheme-handler/https=kv-recorder-browser.desktop\n"
              "x-scheme-handler/file=kv-recorder-browser.desktop\n");

    // Something in front, as there always is when an agent opens an address.
    auto front = kv::test::FixtureProcess::startFixture(kv::test::FixtureApp::gtk3);
    ASSERT_NE(front->waitForWindow("Fixture Window"), 0u);
    ASSERT_TRUE(eventually(
        [&] { return workspace(testing::linuxTestEnvironment())->frontmostApplication().has_value(); }));

    const std::string url = stub.url("/pages/login.html?next=%2Fhome&a=1");
    const OpenAppOutcome opened = openApp(testing::linuxTestEnvironment(), url);
    ASSERT_EQ(opened.kind, OpenAppOutcome::Kind::success);
    ASSERT_TRUE(opened.app);
    EXPECT_EQ(opened.app->localizedName, "Recorder Browser");
    EXPECT_EQ(opened.app->bundleId, "kv-recorder-browser");
    EXPECT_FALSE(kv::test::x11WindowsOf(opened.app->pid, "Recorder Window").empty());
    ASSERT_TRUE(eventually([&] { return readFile(record) == url + "\n"; })) << readFile(record);
    ASSERT_TRUE(eventually([&] { return !stub.requests().empty(); }));
    EXPECT_EQ(stub.requests()[0]["method"], "GET");
    EXPECT_EQ(stub.requests()[0]["path"], "/pages/login.html");

    // A file address is refused by every strategy and reaches no handler.
    const std::string secret = (home / "pages/login.html").string();
    for (const std::string& address : {"file://" + secret, std::string("file:///etc/passwd")}) {
        EXPECT_EQ(openURLInBrowser(testing::linuxTestEnvironment(), address).kind,
                  OpenAppOutcome::Kind::failure)
            << address;
        EXPECT_EQ(openApp(testing::linuxTestEnvironment(), address).kind, OpenAppOutcome::Kind::failure)
            << address;
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(readFile(record), url + "\n");
    EXPECT_EQ(stub.requests().size(), 1u);
}

} // namespace
} // namespace kv::agent
