#pragma once
// The element layer's workspace over the platform's desktop: the front application and the
// running applications come from the window manager (EWMH), the main screen from the screen's
// monitor list.

#include "agent/element/DesktopApplications.h"
#include "platform/screen/ScreenCapture.h"
#include "platform/workspace/Workspace.h"

#include <memory>

namespace kv::agent {

class PlatformWorkspace final : public DesktopApplications {
public:
    // Without screens, a main screen is assumed whenever the desktop answers.
    explicit PlatformWorkspace(std::shared_ptr<platform::Workspace> desktop,
                               std::shared_ptr<platform::ScreenCapture> screens = nullptr);

    std::optional<RunningApplication> frontmostApplication() override;
    std::vector<RunningApplication> runningApplications() override;
    // A process that owns no window yet is still a running application while it lives.
    std::optional<RunningApplication> runningApplication(pid_t pid) override;
    bool hasMainScreen() override;
    std::optional<std::array<double, 4>> mainScreenFrame() override;

    // Empty names and identifiers read as absent.
    static RunningApplication convert(const platform::RunningApp& app);

private:
    std::shared_ptr<platform::Workspace> desktop_;
    std::shared_ptr<platform::ScreenCapture> screens_;
};

} // namespace kv::agent
