/*
 * Keeps a desktop in memory behind the Workspace interface. A test fills it through the set
 * methods, lets the code under test call the interface, then reads back the recorded launches,
 * addresses and activations. Activating a window changes both the stacking order and the active
 * flags, so later queries agree with it. Launching only adds a record and hands out a pid; no
 * running application or window appears. One mutex guards all the state, and methods that build on
 * other public methods call them before locking.
 */
#pragma once
// A desktop for unit tests: applications, windows and installed entries the test declares; launches
// and opened addresses are recorded.

#include "platform/workspace/Workspace.h"

#include <algorithm>
#include <mutex>

namespace kv::platform {

class FakeWorkspace final : public Workspace {
public:
    // The first application flagged active wins. setApps takes the flags as given and does not
    // check that just one is set.
    std::optional<RunningApp> frontmostApplication() override {
        std::lock_guard lock(mutex_);
        for (const auto& app : apps_) {
            if (app.active)
                return app;
        }
        return std::nullopt;
    }
    std::vector<RunningApp> runningApplications() override {
        std::lock_guard lock(mutex_);
        return apps_;
    }
    // Searches from the back, so the active application's top-most window is found first. With
    // windows 1 and 2 of pid 7 below window 3 of pid 9, and pid 7 active, the answer is 2. An
    // active application without windows gives nullopt.
    std::optional<uint64_t> activeWindow() override {
        std::lock_guard lock(mutex_);
        auto front = std::find_if(apps_.begin(), apps_.end(), [](const RunningApp& a) { return a.active; });
        if (front == apps_.end())
            return std::nullopt;
        for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
            if (it->pid == front->pid)
                return it->id;
        }
        return std::nullopt;
    }
    // Filtering keeps the bottom-to-top order, which activate relies on when it takes the last
    // element.
    std::vector<AppWindow> windows(std::optional<int> pid = std::nullopt) override {
        std::lock_guard lock(mutex_);
        std::vector<AppWindow> result;
        for (const auto& w : windows_) {
            if (!pid || w.pid == *pid)
                result.push_back(w);
        }
        return result;
    }
    WorkspaceResult<> activateWindow(uint64_t window) override {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(windows_.begin(), windows_.end(),
                               [&](const AppWindow& w) { return w.id == window; });
        if (it == windows_.end())
            return std::unexpected(WorkspaceFailure{WorkspaceError::notFound, std::to_string(window)});
        // Copied first because erase invalidates the iterator. Adding the copy at the back makes
        // it the top-most window.
        AppWindow moved = *it;
        windows_.erase(it);
        windows_.push_back(moved);
        // If no declared application has the window's pid, none is active afterwards.
        for (auto& app : apps_)
            app.active = app.pid == moved.pid;
        activations_.push_back(window);
        return {};
    }
    // Holds no lock itself: both calls lock the mutex, which is not recursive. If another thread
    // removes the window between them, the result is notFound.
    WorkspaceResult<> activate(int pid) override {
        auto list = windows(pid);
        if (list.empty())
            return std::unexpected(WorkspaceFailure{WorkspaceError::notFound, std::to_string(pid)});
        return activateWindow(list.back().id);
    }
    // A terminated application stays in the list but does not count as running. A pid handed out
    // by a launch gives false unless the test also declares it through setApps.
    bool isRunning(int pid) override {
        std::lock_guard lock(mutex_);
        return std::any_of(apps_.begin(), apps_.end(),
                           [&](const RunningApp& a) { return a.pid == pid && !a.terminated; });
    }
    std::vector<AppInfo> installedApplications() override {
        std::lock_guard lock(mutex_);
        return installed_;
    }
    std::vector<UnlaunchableApp> unlaunchableApplications() override {
        std::lock_guard lock(mutex_);
        return unlaunchable_;
    }
    WorkspaceResult<LaunchedApp> launchApplication(const std::string& name) override {
        // Matching comes before the lock because installedApplications takes it too. The
        // unlaunchable entries are not searched, so a name found only there gives notFound.
        auto match = matchApplication(installedApplications(), name);
        if (!match)
            return std::unexpected(WorkspaceFailure{WorkspaceError::notFound, name});
        std::lock_guard lock(mutex_);
        // Records the desktop id of the match, not the name that was asked for.
        launches_.push_back(match->id);
        return LaunchedApp{*match, nextPid_++};
    }
    WorkspaceResult<LaunchedApp> openURL(const std::string& url) override {
        // The address is checked before the browser, so a refused address reports its own error
        // even when no browser is set.
        auto checked = checkWebURL(url);
        if (!checked)
            return std::unexpected(checked.error());
        std::lock_guard lock(mutex_);
        if (!browser_)
            return std::unexpected(WorkspaceFailure{WorkspaceError::noHandler, "https"});
        openedUrls_.push_back(url);
        return LaunchedApp{*browser_, nextPid_++};
    }
    std::optional<AppInfo> defaultBrowser() override {
        std::lock_guard lock(mutex_);
        return browser_;
    }

    // Test controls.
    void setApps(std::vector<RunningApp> apps) {
        std::lock_guard lock(mutex_);
        apps_ = std::move(apps);
    }
    void setWindows(std::vector<AppWindow> windows) {
        std::lock_guard lock(mutex_);
        windows_ = std::move(windows);
    }
    void setInstalled(std::vector<AppInfo> installed) {
        std::lock_guard lock(mutex_);
        installed_ = std::move(installed);
    }
    void setUnlaunchable(std::vector<UnlaunchableApp> unlaunchable) {
        std::lock_guard lock(mutex_);
        unlaunchable_ = std::move(unlaunchable);
    }
    void setDefaultBrowser(std::optional<AppInfo> browser) {
        std::lock_guard lock(mutex_);
        browser_ = std::move(browser);
    }
    std::vector<std::string> launches() const {
        std::lock_guard lock(mutex_);
        return launches_;
    }
    std::vector<std::string> openedUrls() const {
        std::lock_guard lock(mutex_);
        return openedUrls_;
    }
    std::vector<uint64_t> activations() const {
        std::lock_guard lock(mutex_);
        return activations_;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<RunningApp> apps_;
    // Bottom to top: the last element is the top-most window.
    std::vector<AppWindow> windows_;
    std::vector<AppInfo> installed_;
    std::vector<UnlaunchableApp> unlaunchable_;
    std::optional<AppInfo> browser_;
    std::vector<std::string> launches_, openedUrls_;
    std::vector<uint64_t> activations_;
    // Shared by launches and opened addresses: a launch followed by an opened address gives 1000
    // and 1001.
    int nextPid_ = 1000;
};

} // namespace kv::platform
