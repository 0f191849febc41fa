#include "agent/Services/LinuxEnvironment.h"

#include "agent/Control/ElementMotion.h"
#include "agent/Control/OpenApp.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/ElementGroundingServices.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/element/PlatformWorkspace.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/clipboard/linux/X11Clipboard.h"
#include "platform/input/linux/X11InputSink.h"
#include "platform/input/linux/X11KeyboardLayout.h"
#include "platform/ocr/linux/TesseractRecognizer.h"
#include "platform/screen/X11ScreenCapture.h"
#include "platform/workspace/linux/X11Workspace.h"

namespace kv::agent {
namespace {

// The X11 devices of $DISPLAY and the Tesseract recogniser.
void openDesktopDevices(AgentEnvironment& environment) {
    if (auto sink = platform::X11InputSink::open())
        environment.input = std::shared_ptr<platform::InputSink>(std::move(*sink));
    if (auto capture = platform::X11ScreenCapture::open())
        environment.screen = std::make_shared<platform::X11ScreenCapture>(std::move(*capture));
    if (auto clipboard = platform::X11Clipboard::open())
        environment.clipboard = std::shared_ptr<platform::Clipboard>(std::move(*clipboard));
    if (auto desktop = platform::X11Workspace::open())
        environment.desktop = std::shared_ptr<platform::Workspace>(std::move(*desktop));
    environment.keyboardLayout = std::make_shared<platform::X11KeyboardLayout>();
    environment.textRecognizer = std::make_shared<platform::TesseractRecognizer>();
}

// What the perception code reaches of the pointer and application control above it: the grounding
// devices move the pointer with the element motion, and applications open through openApp.
void addControlReach(AgentEnvironment& environment) {
    environment.groundingDevices =
        std::make_shared<DesktopGroundingDevices>(environment, [](const UIElement& element) {
            auto outcome = moveToElem(element);
            return outcome && outcome->result() != OutcomeType::failure;
        });
    // The environment owns the function, so it outlives every call.
    environment.openApplication =
        [&environment](const std::string& name) -> std::optional<platform::RunningApp> {
        OpenAppOutcome outcome = openApp(environment, name);
        if (outcome.kind != OpenAppOutcome::Kind::success)
            return std::nullopt;
        return outcome.app;
    };
}

} // namespace

LinuxEnvironment makeLinuxEnvironment() {
    LinuxEnvironment made;
    made.environment = std::make_shared<AgentEnvironment>();
    AgentEnvironment& environment = *made.environment;
    // Accessibility calls stop with the run of the agent acting in this environment.
    auto runToken = [weak = std::weak_ptr<const AgentEnvironment>(made.environment)] {
        auto environment = weak.lock();
        return environment ? environment->runToken() : platform::CancellationToken();
    };
    if (auto backend = platform::AtspiBackend::create(platform::BulkReads::cache, runToken))
        environment.accessibility = std::shared_ptr<platform::AccessibilityBackend>(std::move(*backend));
    else
        made.accessibilityError = backend.error();
    openDesktopDevices(environment);
    if (environment.desktop)
        // The element layer reads the same desktop and screens as the devices.
        environment.workspace = std::make_shared<PlatformWorkspace>(environment.desktop, environment.screen);
    else
        made.workspaceError = platform::WorkspaceError::noDisplay;
    addElementGrounding(environment);
    addControlReach(environment);
    return made;
}

} // namespace kv::agent
