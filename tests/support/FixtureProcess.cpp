/*
 * Runs a program as a child process, follows it through the log it writes and finds its X11
 * windows by process id. The constructor builds the argument and environment arrays and spawns;
 * startFixture adds a wait for the ready event. The waits for events and windows poll, reading the
 * log or the window tree afresh each round. The child is reaped in running() or stop(), and the
 * status stored there keeps its pid from being used again. Each X11 query opens its own
 * connection.
 */
#include "tests/support/FixtureProcess.h"

#include "tests/support/JsonLines.h"

#include "platform/x11/X11ErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kv::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// --- spawning -------------------------------------------------------------------------------------

// The inherited environment with `overrides` set; the strings outlive the spawn call.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : overrides)
            replaced = replaced || key == name;
        // Overridden names are left out here and added once below, so the child never gets the old
        // value beside the new one.
        if (!replaced)
            entries.push_back(text);
    }
    // A name given twice takes its later value: the first entry of a name is the one getenv finds.
    for (std::size_t i = 0; i < overrides.size(); ++i) {
        // For A=1, B=2, A=3 the first A finds a later one and is dropped, which leaves B=2 and
        // A=3.
        bool overriddenLater = false;
        for (std::size_t j = i + 1; j < overrides.size(); ++j)
            overriddenLater = overriddenLater || overrides[j].first == overrides[i].first;
        if (!overriddenLater)
            entries.push_back(overrides[i].first + "=" + overrides[i].second);
    }
    return entries;
}

// Builds the null-terminated array that posix_spawn expects for argv and envp. The pointers lead
// into the strings, so the vector must stay alive and unchanged until the spawn call returns.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// --- X11 ------------------------------------------------------------------------------------------

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data)
            XFree(data);
    }
};

// Windows can vanish between listing and reading them; their errors are expected and ignored while
// this guard lives.
using IgnoreXErrors = kv::platform::X11ErrorTrap;

DisplayPtr openDisplay() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        throw std::runtime_error("cannot open the X display");
    return display;
}

std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &raw) != Success)
        return std::nullopt;
    std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (type != XA_CARDINAL || format != 32 || count < 1)
        return std::nullopt;
    // For format 32 Xlib returns an array of C longs, even where a long has 64 bits, so the cast
    // goes to unsigned long and not to a 32-bit type.
    return reinterpret_cast<unsigned long*>(raw)[0];
}

std::optional<std::string> windowTitle(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // The length is given in 32-bit units: 1024 covers 4096 bytes of title.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False, utf8,
                           &type, &format, &count, &after, &raw) == Success &&
        raw) {
        std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
        if (type == utf8 && format == 8)
            return std::string(reinterpret_cast<char*>(raw), count);
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        std::unique_ptr<char, XFreeDeleter> owned(name);
        return std::string(name);
    }
    return std::nullopt;
}

// Managed clients first, then the root's children and grandchildren (for a session without a
// window manager, or one that has not listed the window yet).
std::vector<Window> candidateWindows(Display* display) {
    std::vector<Window> windows;
    const Window root = DefaultRootWindow(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &raw) == Success &&
        raw) {
        std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
        if (type == XA_WINDOW && format == 32)
            windows.assign(reinterpret_cast<Window*>(raw), reinterpret_cast<Window*>(raw) + count);
    }
    auto children = [&](Window parent) {
        Window rootReturn = 0, parentReturn = 0, *list = nullptr;
        unsigned int n = 0;
        std::vector<Window> result;
        if (XQueryTree(display, parent, &rootReturn, &parentReturn, &list, &n) && list) {
            result.assign(list, list + n);
            XFree(list);
        }
        return result;
    };
    // A reparenting window manager puts the client inside a frame, which makes it a grandchild of
    // the root. A managed client can therefore be listed twice; x11WindowsOf drops the repeat.
    for (Window top : children(root)) {
        windows.push_back(top);
        for (Window inner : children(top))
            windows.push_back(inner);
    }
    return windows;
}

} // namespace

// --- fixture programs -----------------------------------------------------------------------------

const char* toString(FixtureApp app) {
    return app == FixtureApp::gtk3 ? "gtk3" : "gtk4";
}

std::filesystem::path fixtureProgram(FixtureApp app) {
    return binaryDir() / "tests" / "fixtures" / (std::string("kv-fixture-") + toString(app));
}

std::filesystem::path fixtureDataDir() {
    return binaryDir() / "tests" / "fixtures" / "share";
}

// --- FixtureProcess -------------------------------------------------------------------------------

std::unique_ptr<FixtureProcess> FixtureProcess::startFixture(FixtureApp app, Options options,
                                                             std::chrono::milliseconds readyTimeout) {
    auto process = std::make_unique<FixtureProcess>(fixtureProgram(app), std::move(options));
    const auto deadline = Clock::now() + readyTimeout;
    // Waits in rounds of one poll interval, so that a child that dies early is noticed soon and
    // not after the whole timeout. If either throw leaves the function, the destructor of process
    // stops the child.
    while (!process->waitForEvent({{"event", "ready"}}, kPollInterval)) {
        // The status is the raw one from waitpid, so on Linux an exit code of 1 shows as 256; -1
        // means that none was recorded.
        if (!process->running())
            throw std::runtime_error(fixtureProgram(app).string() + " exited before it was ready (status " +
                                     std::to_string(process->exitStatus().value_or(-1)) + ")");
        if (Clock::now() > deadline)
            throw std::runtime_error(fixtureProgram(app).string() + " was not ready in time");
    }
    return process;
}

FixtureProcess::FixtureProcess(const std::filesystem::path& program, Options options)
    : logPath_(folder_ / "events.jsonl") {
    std::vector<std::string> arguments{program.string()};
    if (options.log == ProcessOptions::LogArgument::pass) {
        arguments.push_back("--log");
        arguments.push_back(logPath_.string());
    }
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment = childEnvironment(options.environment);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in the child, in place of its standard error. Without capture errorPath_
    // stays empty, and errorOutput() goes by that.
    if (options.errorOutput == ProcessOptions::ErrorOutput::capture) {
        errorPath_ = folder_ / "stderr.txt";
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // posix_spawn takes program as a path and does not search PATH. It returns the error number
    // instead of setting errno, hence strerror(error) below.
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(error));
    }
}

std::string FixtureProcess::errorOutput() const {
    if (errorPath_.empty())
        return {};
    std::ifstream in(errorPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The body runs before the members are destroyed, so the child is stopped while folder_ still
// exists.
FixtureProcess::~FixtureProcess() {
    stop();
}

// Besides answering, this reaps an exited child and stores its status; exitStatus() stays empty
// until running() or stop() has done so.
bool FixtureProcess::running() {
    // Once the child is reaped its pid may be given to another process, so it is not used again.
    if (pid_ <= 0 || exitStatus_)
        return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        exitStatus_ = status;
        return false;
    }
    // 0 means still alive; -1, an error, counts as not running but leaves exitStatus_ empty.
    return done == 0;
}

void FixtureProcess::stop() {
    if (!running())
        return;
    // The child has not been reaped yet, so even if it exits just now its pid stays reserved and
    // the signal cannot reach another process.
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        if (waitpid(pid_, &status, 0) == pid_)
            exitStatus_ = status;
    }
}

std::vector<nlohmann::json> FixtureProcess::events() const {
    // Reads the log from its start on each call and keeps no position, so a later wait can match
    // an event that was already seen. A log that does not exist yet gives an empty text.
    std::ifstream file(logPath_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return parseJsonLines(text.str());
}

std::vector<nlohmann::json> FixtureProcess::eventsMatching(const nlohmann::json& pattern) const {
    std::vector<nlohmann::json> matching;
    for (auto& event : events())
        if (jsonMatches(event, pattern))
            matching.push_back(std::move(event));
    return matching;
}

std::optional<nlohmann::json> FixtureProcess::waitForEvent(const nlohmann::json& pattern,
                                                           std::chrono::milliseconds timeout) const {
    // The log is read before the clock is checked, so a timeout of zero still makes one attempt.
    // An exited child does not end the wait early, which is why startFixture calls running()
    // between short waits.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        for (auto& event : events())
            if (jsonMatches(event, pattern))
                return std::move(event);
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
}

unsigned long FixtureProcess::waitForWindow(const std::string& title,
                                            std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Managed clients come first in the list, so front() prefers one to a window found only in
        // the tree.
        auto windows = x11WindowsOf(pid_, title);
        if (!windows.empty())
            return windows.front();
        if (Clock::now() >= deadline)
            return 0;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// --- X11 windows ----------------------------------------------------------------------------------

std::vector<unsigned long> x11WindowsOf(pid_t pid, const std::string& title) {
    DisplayPtr display = openDisplay();
    // Declared after display and so destroyed before it, while the connection is still open.
    IgnoreXErrors guard(display.get());
    std::vector<unsigned long> found;
    std::set<Window> seen;
    for (Window window : candidateWindows(display.get())) {
        if (!seen.insert(window).second)
            continue;
        const auto owner = cardinalProperty(display.get(), window, "_NET_WM_PID");
        if (!owner || pid_t(*owner) != pid)
            continue;
        // A window without a title gives nullopt, which differs from every string, so it is passed
        // over whenever a title is asked for.
        if (!title.empty() && windowTitle(display.get(), window) != title)
            continue;
        found.push_back(window);
    }
    return found;
}

std::optional<X11Frame> x11WindowFrame(unsigned long window) {
    DisplayPtr display = openDisplay();
    IgnoreXErrors guard(display.get());
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), window, &attributes))
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the window's origin is translated to the root. With no borders, a client at (5,
    // 30) in a frame at (100, 100) yields (105, 130).
    if (!XTranslateCoordinates(display.get(), window, DefaultRootWindow(display.get()), 0, 0, &x, &y, &child))
        return std::nullopt;
    return X11Frame{x, y, attributes.width, attributes.height};
}

void x11MoveWindow(unsigned long window, int x, int y) {
    DisplayPtr display = openDisplay();
    IgnoreXErrors guard(display.get());
    XMoveWindow(display.get(), window, x, y);
    // Xlib queues requests; this sends the move but does not wait for it to be carried out.
    XFlush(display.get());
}

} // namespace kv::test
