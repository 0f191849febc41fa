/*
 * Puts the AT-SPI accessibility backend, the desktop devices and a workspace over those same
 * devices in place for the whole process. Each half has its own flag, set only after its install
 * calls, so a half that fails leaves its flag false and is tried again on the next call. A failure
 * in one half does not stop the other.
 */
#include "agent/Services/LinuxServices.h"

#include "agent/ActionSpace/Agent.h"
#include "agent/element/DeviceServices.h"
#include "agent/Perception/Grounding/ElementGroundingServices.h"
#include "agent/element/PlatformWorkspace.h"
#include "agent/element/UIElement.h"
#include "platform/accessibility/linux/AtspiBackend.h"

#include <mutex>

namespace kv::agent {

namespace {

// Guards both flags below. The install functions touch them without locking, so they must run
// under the lock configureLinuxServices takes.
std::mutex configureMutex;
bool accessibilityInstalled = false;
bool workspaceInstalled = false;

std::optional<platform::AxError> installAccessibility() {
    if (accessibilityInstalled)
        return std::nullopt;
    auto backend = platform::AtspiBackend::create();
    if (!backend)
        return backend.error();
    setAccessibilityBackend(std::shared_ptr<platform::AccessibilityBackend>(std::move(*backend)));
    accessibilityInstalled = true;
    return std::nullopt;
}

std::optional<platform::WorkspaceError> installWorkspace() {
    if (workspaceInstalled)
        return std::nullopt;
    DeviceServices opened = openDesktopDevices();
    if (!opened.desktop)
        return platform::WorkspaceError::noDisplay;
    // Copied out now because opened is moved away before the workspace is built from these two.
    auto desktop = opened.desktop;
    auto screens = opened.screen;
    opened.cancellation = &sharedAgent().isCancelling; // input steps stop when the user takes over
    installDevices(std::move(opened));
    // The element layer reads the same desktop and screens as the devices.
    setWorkspace(std::make_shared<PlatformWorkspace>(std::move(desktop), std::move(screens)));
    workspaceInstalled = true;
    return std::nullopt;
}

} // namespace

LinuxServicesStatus configureLinuxServices() {
    std::lock_guard lock(configureMutex);
    LinuxServicesStatus status;
    status.accessibilityError = installAccessibility();
    status.workspaceError = installWorkspace();
    installElementGrounding();
    return status;
}

} // namespace kv::agent
