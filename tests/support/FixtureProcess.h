#pragma once
// Runs a fixture application (tests/fixtures: kv-fixture-gtk3, kv-fixture-gtk4) or any other program
// as a child process for one test, without a shell. A fixture writes its events as JSON lines into a
// log in a temporary folder (vocabulary: tests/fixtures/FixtureLog.h); the test reads them back.
//
//   auto fixture = kv::test::FixtureProcess::startFixture(kv::test::FixtureApp::gtk3); // waits for "ready"
//   unsigned long window = fixture->waitForWindow("Fixture Window");
//   ... act on the window ...
//   EXPECT_TRUE(fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 1 times"}}));
//
// The child is stopped (SIGTERM, then SIGKILL) and reaped when the object goes. A program that cannot
// be started, or a fixture that exits or does not get ready in time, throws std::runtime_error.

#include "tests/support/TempDir.h"

#include <nlohmann/json_fwd.hpp>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::test {

enum class FixtureApp { gtk3, gtk4 };

// The fixture's program inside the build tree.
std::filesystem::path fixtureProgram(FixtureApp app);
const char* toString(FixtureApp app); // "gtk3", "gtk4" (the "toolkit" of its "ready" event)

// Where the build tree keeps the fixture's desktop entry: "<dir>/applications/kv-fixture-gtk3.desktop",
// for prepending to XDG_DATA_DIRS. Launched through it, the fixture logs to $KV_FIXTURE_LOG.
std::filesystem::path fixtureDataDir();

// How FixtureProcess starts its child.
struct ProcessOptions {
    enum class LogArgument { pass, omit };
    // capture: the child's standard error goes to a file of the process, read by errorOutput().
    enum class ErrorOutput { inherit, capture };
    std::vector<std::string> arguments; // after the program name
    // Set in the child over ours; a name given twice takes its later value.
    std::vector<std::pair<std::string, std::string>> environment;
    LogArgument log = LogArgument::pass; // pass: "--log <logPath()>" comes first
    ErrorOutput errorOutput = ErrorOutput::inherit;
};

class FixtureProcess {
public:
    using Options = ProcessOptions;

    // Starts a fixture and waits until it logs "ready" (its windows are mapped and drawn).
    static std::unique_ptr<FixtureProcess>
    startFixture(FixtureApp app, Options options = {},
                 std::chrono::milliseconds readyTimeout = std::chrono::seconds(20));

    FixtureProcess(const std::filesystem::path& program, Options options);
    ~FixtureProcess();
    FixtureProcess(const FixtureProcess&) = delete;
    FixtureProcess& operator=(const FixtureProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::filesystem::path& logPath() const { return logPath_; }

    // False once the child has exited; its exit status is then in exitStatus() (as from waitpid).
    bool running();
    std::optional<int> exitStatus() const { return exitStatus_; }

    // What the child wrote to its standard error so far, when it was captured (else empty).
    std::string errorOutput() const;

    // Every complete line of the log so far, oldest first.
    std::vector<nlohmann::json> events() const;
    // Events that match `pattern` (every key of the pattern equal; see jsonMatches).
    std::vector<nlohmann::json> eventsMatching(const nlohmann::json& pattern) const;
    // The first event matching `pattern`, polling the log until `timeout`: a guard against a hang, long
    // enough for a program starved by a busy machine.
    std::optional<nlohmann::json>
    waitForEvent(const nlohmann::json& pattern,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    // The X11 window of this process whose title is `title`, polling until `timeout`; 0 when none.
    unsigned long waitForWindow(const std::string& title,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Sends SIGTERM, waits up to 3 s, then SIGKILL; reaps the child. Safe to call twice.
    void stop();

private:
    TempDir folder_;
    std::filesystem::path logPath_;
    std::filesystem::path errorPath_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

// A window's client area in screen coordinates, as X11 reports it.
struct X11Frame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The top-level windows (those with _NET_WM_PID) of process `pid` whose title is `title` (any title
// when empty), found through _NET_CLIENT_LIST and the root window's children.
std::vector<unsigned long> x11WindowsOf(pid_t pid, const std::string& title = {});
// The window's frame; empty when the window is gone.
std::optional<X11Frame> x11WindowFrame(unsigned long window);
// Asks for a top-level window to move to (x, y); the window manager decides where its frame and the
// client area end up, so read the result back with x11WindowFrame.
void x11MoveWindow(unsigned long window, int x, int y);

} // namespace kv::test
