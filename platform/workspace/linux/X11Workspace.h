#pragma once
// The workspace of an X11 desktop: EWMH properties for windows and activation, GIO desktop entries
// for installed applications, launching and default handlers. Calls may come from any thread.

#include "platform/workspace/Workspace.h"

#include <map>
#include <memory>
#include <mutex>

namespace kv::platform {

class X11Workspace final : public Workspace {
public:
    static WorkspaceResult<std::unique_ptr<X11Workspace>> open();
    ~X11Workspace() override;

    std::optional<RunningApp> frontmostApplication() override;
    std::vector<RunningApp> runningApplications() override;
    std::optional<uint64_t> activeWindow() override;
    std::vector<AppWindow> windows(std::optional<int> pid = std::nullopt) override;
    WorkspaceResult<> activateWindow(uint64_t window) override;
    WorkspaceResult<> activate(int pid) override;
    bool isRunning(int pid) override;

    std::vector<AppInfo> installedApplications() override;
    WorkspaceResult<LaunchedApp> launchApplication(const std::string& name) override;
    // Desktop entries in the XDG data folders that GIO refuses because their program (TryExec, else
    // the first word of Exec) is not found on PATH.
    std::vector<UnlaunchableApp> unlaunchableApplications() override;
    WorkspaceResult<LaunchedApp> openURL(const std::string& url) override;
    std::optional<AppInfo> defaultBrowser() override;

private:
    explicit X11Workspace(void* display);
    std::vector<uint64_t> clientWindows();
    std::optional<int> windowPid(uint64_t window);
    std::string windowTitle(uint64_t window);
    std::optional<uint64_t> activeWindowLocked();
    RunningApp describe(int pid, uint64_t window);
    WorkspaceResult<LaunchedApp> launch(void* gAppInfo, const std::vector<std::string>& uris);

    std::mutex mutex_;
    void* display_;
    std::map<int, AppInfo> launched_; // pids we started, with their entries
};

} // namespace kv::platform
