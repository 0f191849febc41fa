/*
 * Answers questions about applications and the main screen from two shared platform objects,
 * either of which may be null. A missing desktop gives empty answers, and the screen methods look
 * at the monitor list first. Nothing is cached: every call asks the platform again.
 */
#include "agent/element/PlatformWorkspace.h"

#include <algorithm>

namespace kv::agent {

PlatformWorkspace::PlatformWorkspace(std::shared_ptr<platform::Workspace> desktop,
                                     std::shared_ptr<platform::ScreenCapture> screens)
    : desktop_(std::move(desktop)), screens_(std::move(screens)) {}

RunningApplication PlatformWorkspace::convert(const platform::RunningApp& app) {
    RunningApplication result;
    result.pid = app.pid;
    if (!app.localizedName.empty())
        result.localizedName = app.localizedName;
    if (!app.bundleId.empty())
        result.bundleIdentifier = app.bundleId;
    result.terminated = app.terminated;
    return result;
}

std::optional<RunningApplication> PlatformWorkspace::frontmostApplication() {
    if (!desktop_)
        return std::nullopt;
    if (auto front = desktop_->frontmostApplication())
        return convert(*front);
    return std::nullopt;
}

std::vector<RunningApplication> PlatformWorkspace::runningApplications() {
    std::vector<RunningApplication> result;
    if (!desktop_)
        return result;
    for (const auto& app : desktop_->runningApplications())
        result.push_back(convert(app));
    return result;
}

std::optional<RunningApplication> PlatformWorkspace::runningApplication(pid_t pid) {
    if (!desktop_ || pid <= 0)
        return std::nullopt;
    for (const auto& app : desktop_->runningApplications())
        if (app.pid == pid)
            return convert(app);
    // Reached when the list has no entry for the pid. A process that still runs then gives a
    // result with only its pid set.
    if (!desktop_->isRunning(pid))
        return std::nullopt;
    RunningApplication windowless;
    windowless.pid = pid;
    return windowless;
}

bool PlatformWorkspace::hasMainScreen() {
    // Screens, when given, decide alone: an empty monitor list means no main screen even if there
    // is a desktop.
    if (screens_)
        return !screens_->monitors().empty();
    return desktop_ != nullptr;
}

std::optional<std::array<double, 4>> PlatformWorkspace::mainScreenFrame() {
    if (!screens_)
        return std::nullopt;
    auto monitors = screens_->monitors();
    if (monitors.empty())
        return std::nullopt;
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
    // With no monitor marked primary the first one stands in; the check for an empty list keeps
    // front() valid.
    const platform::Rect& r = (primary != monitors.end() ? *primary : monitors.front()).bounds;
    return std::array<double, 4>{r.minX(), r.minY(), r.width(), r.height()};
}

} // namespace kv::agent
