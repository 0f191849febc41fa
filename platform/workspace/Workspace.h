#pragma once
// The desktop's applications and windows: what is in front, what runs, launching by name, activating,
// and opening web addresses with the default browser.

#include "platform/core/Geometry.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

enum class WorkspaceError {
    noDisplay,
    notFound, // no application or window of that name or id
    launchFailed,
    refusedScheme, // only http and https addresses are opened on an agent's behalf
    invalidUrl,
    noHandler, // no default application for the address
    activationFailed,
};
std::string toString(WorkspaceError error);

struct WorkspaceFailure {
    WorkspaceError error;
    std::string detail;
};
template <class T = void> using WorkspaceResult = std::expected<T, WorkspaceFailure>;

// A running application: the processes that own top-level windows.
struct RunningApp {
    int pid = 0;
    std::string localizedName; // the desktop entry's name, else the window class
    std::string bundleId; // the desktop entry id without ".desktop", else the application id or window class
    bool active = false;  // owns the active window
    bool terminated = false;
    friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

struct AppWindow {
    uint64_t id = 0;
    int pid = 0;
    std::string title;
    Rect frame;
};

// An installed application (a desktop entry).
struct AppInfo {
    std::string id; // desktop id, e.g. "org.example.Editor.desktop"
    std::string name;
    std::string executable;
    friend bool operator==(const AppInfo&, const AppInfo&) = default;
};

// A desktop entry the launcher leaves out because it cannot start, and why ("its program \"calc\" is
// not found on PATH").
struct UnlaunchableApp {
    AppInfo app;
    std::string reason;
    friend bool operator==(const UnlaunchableApp&, const UnlaunchableApp&) = default;
};

struct LaunchedApp {
    AppInfo app;
    int pid = 0; // 0 when the launcher handed the work to a running instance
};

class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<RunningApp> frontmostApplication() = 0;
    // In the order of first appearance in the window manager's client list.
    virtual std::vector<RunningApp> runningApplications() = 0;
    virtual std::optional<uint64_t> activeWindow() = 0;
    // Top-level windows, bottom to top; of one process when pid is given.
    virtual std::vector<AppWindow> windows(std::optional<int> pid = std::nullopt) = 0;
    virtual WorkspaceResult<> activateWindow(uint64_t window) = 0;
    // Activates the process's top-most window.
    virtual WorkspaceResult<> activate(int pid) = 0;
    virtual bool isRunning(int pid) = 0;

    virtual std::vector<AppInfo> installedApplications() = 0;
    // Launches the first entry whose name starts with `name` (case-insensitive), else whose desktop id
    // does; without a shell, with accessibility switched on in the child's environment.
    virtual WorkspaceResult<LaunchedApp> launchApplication(const std::string& name) = 0;
    // The entries installedApplications leaves out because they cannot start, with the reason; lets a
    // caller say why an application it was asked for does not open. None where no such entries exist.
    virtual std::vector<UnlaunchableApp> unlaunchableApplications() { return {}; }
    // Opens an http or https address with the default browser; every other scheme is refused.
    virtual WorkspaceResult<LaunchedApp> openURL(const std::string& url) = 0;
    virtual std::optional<AppInfo> defaultBrowser() = 0;
};

// The address when it is an absolute http or https URL with a host; `refusedScheme` for any other
// scheme (file, javascript, custom handlers), `invalidUrl` for text that is no URL.
WorkspaceResult<std::string> checkWebURL(const std::string& url);

// The web address an agent opens for text a user or a model wrote: blanks trimmed, the scheme matched
// in any case, "https://" put in front of host-like text without a scheme ("example.test/a",
// "localhost:8080"), then checked as checkWebURL checks (so "file:", "mailto:", "ws:" and every other
// scheme are refused).
WorkspaceResult<std::string> webAddressFromText(std::string_view text);

// The entry a name selects: the first whose name starts with it (case-insensitive), else the first
// whose desktop id (without ".desktop") does.
std::optional<AppInfo> matchApplication(const std::vector<AppInfo>& apps, const std::string& name);

} // namespace kv::platform
