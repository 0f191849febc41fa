#pragma once
// The one place where a process builds the real desktop behind the agent library: the AT-SPI
// accessibility backend, the X11 devices (input, capture, clipboard, the platform workspace and the
// keyboard layout), Tesseract text recognition, the element layer's workspace over the same desktop
// and screens, and element grounding (descriptions, concept search). The application builds it once
// at start-up, makes the shared agent over it (sharedAgent(environment), which hands it the run's
// cancellation) and binds it; desktop tests build it once per test program. Without an agent the
// environment carries no cancellation.

#include "agent/Core/AgentEnvironment.h"
#include "platform/accessibility/AccessibilityBackend.h"
#include "platform/workspace/Workspace.h"

#include <memory>
#include <optional>

namespace kv::agent {

// The environment with what could be opened; a device that could not be opened stays unset and its
// error says why.
struct LinuxEnvironment {
    std::shared_ptr<AgentEnvironment> environment;
    std::optional<platform::AxError> accessibilityError;    // no accessibility bus
    std::optional<platform::WorkspaceError> workspaceError; // no X display
    bool complete() const { return !accessibilityError && !workspaceError; }
};

// Call it off the GTK main thread: the accessibility backend refuses that thread (the error is then
// cannotComplete).
LinuxEnvironment makeLinuxEnvironment();

} // namespace kv::agent
