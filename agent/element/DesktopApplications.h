#pragma once
// The desktop's applications as the element layer needs them: the front application, the running
// applications and whether a screen exists. The platform workspace (EWMH front window, desktop
// entries) plugs in behind this interface as PlatformWorkspace, which makeLinuxEnvironment() puts in the
// agent environment; while the environment holds none, no application is in front.

#include <sys/types.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

struct RunningApplication {
    pid_t pid = -1;
    std::optional<std::string> localizedName;
    std::optional<std::string> bundleIdentifier; // desktop-file id / application id
    bool terminated = false;
};

class DesktopApplications {
public:
    virtual ~DesktopApplications() = default;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // In the platform's order.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> runningApplication(pid_t pid) {
        for (auto& app : runningApplications())
            if (app.pid == pid)
                return app;
        return std::nullopt;
    }
    // Whether a main screen exists (covering checks need one).
    virtual bool hasMainScreen() = 0;
    // The main screen's frame, when there is one: x, y, width, height.
    virtual std::optional<std::array<double, 4>> mainScreenFrame() { return std::nullopt; }
};

// A workspace with a fixed list (tests, and the state before the platform installs its own).
class StaticDesktopApplications final : public DesktopApplications {
public:
    std::optional<RunningApplication> front;
    std::vector<RunningApplication> running;
    bool mainScreen = true;
    std::optional<std::array<double, 4>> screenFrame;

    std::optional<RunningApplication> frontmostApplication() override { return front; }
    std::vector<RunningApplication> runningApplications() override { return running; }
    bool hasMainScreen() override { return mainScreen; }
    std::optional<std::array<double, 4>> mainScreenFrame() override { return screenFrame; }
};

struct AgentEnvironment;
class UIElement;

// The environment's workspace (an empty StaticDesktopApplications when it holds none).
std::shared_ptr<DesktopApplications> workspace(const AgentEnvironment& environment);

// The focused window of the front application; absent without a front application, without its
// accessible application or without a focused window.
std::optional<UIElement> frontFocusedWindow(const AgentEnvironment& environment);

} // namespace kv::agent
