#pragma once
// The one place where a process wires the real desktop behind the agent library: the AT-SPI
// accessibility backend, the X11 workspace (front application, running applications, screens)
// and the desktop devices (input, capture, clipboard, text recognition). The application calls it
// at start-up and desktop tests call it before they read the desktop. A second call keeps what the
// first installed and retries only what failed.

#include "platform/accessibility/AccessibilityBackend.h"
#include "platform/workspace/Workspace.h"

#include <optional>

namespace kv::agent {

struct LinuxServicesStatus {
    std::optional<platform::AxError> accessibilityError;    // no accessibility bus
    std::optional<platform::WorkspaceError> workspaceError; // no X display
    bool complete() const { return !accessibilityError && !workspaceError; }
};

// Also installs element grounding (descriptions, concept search) as the process-wide services.
// Call it off the GTK main thread: the accessibility backend refuses that thread (the status then
// holds cannotComplete, and a later call from a worker installs it).
LinuxServicesStatus configureLinuxServices();

} // namespace kv::agent
