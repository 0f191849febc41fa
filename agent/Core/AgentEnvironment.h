#pragma once
// The desktop services the agent library works through, in one place: the devices (input, screen
// capture, text recognition, the platform workspace, clipboard, keyboard layout, accessibility), the
// clock, the grounding services the element, pointer and perception code ask of each other, the
// dock and settings-application stand-ins and the language-model factory.
//
// The program builds one environment at start (makeLinuxEnvironment) and passes it by reference to
// whatever acts on the desktop; unit tests pass a fake one (testing::FakeEnvironment). A missing
// device makes the operations that need it fail softly (no event posted, no image), never
// crash. The readers below fill the clock with the system clock when the environment has none.
//
// This header names only platform types and forward-declares the agent's own interfaces, so every
// folder of the agent library can include it.

#include "platform/accessibility/AccessibilityBackend.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/input/InputSink.h"
#include "platform/input/KeyboardLayout.h"
#include "platform/input/MacKeyTable.h"
#include "platform/ocr/TextRecognizer.h"
#include "platform/screen/ScreenCapture.h"
#include "platform/workspace/Workspace.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::llm {
class LLM;
}

namespace kv::agent {

// The system clock, owned by nobody (the default of AgentEnvironment::clock).
std::shared_ptr<platform::Clock> systemClockPointer();

class DesktopApplications;
class GroundingServices;
class ControlGrounding;
class GroundingDevices;
class UIElement;
class ElementRef;
struct BoundingBox;
struct SemanticMatch;
class PagePressWatch;
enum class PointTakesPress : unsigned char;

// The program's environment is owned by a shared pointer (elements keep the environment they were
// reached in); code receives it by reference.
struct AgentEnvironment : std::enable_shared_from_this<AgentEnvironment> {
    // Devices.
    std::shared_ptr<platform::InputSink> input;
    std::shared_ptr<platform::Clock> clock = systemClockPointer();
    std::shared_ptr<platform::Clipboard> clipboard;
    std::shared_ptr<platform::ScreenCapture> screen;
    std::shared_ptr<platform::TextRecognizer> textRecognizer;
    std::shared_ptr<platform::Workspace> desktop;
    std::shared_ptr<platform::KeyboardLayout> keyboardLayout;
    std::shared_ptr<platform::AccessibilityBackend> accessibility;
    platform::ModifierMapping modifiers;
    double pixelsPerWheelClick = 50.0;
    // The run's cancellation, which the user's takeover raises: the agent acting in this
    // environment hands it its isCancelling. Input steps check its token and raise it when they
    // see a takeover. Unset, nothing cancels.
    platform::CancellationFlag* cancellation = nullptr;

    // The token of the run in progress; never cancelled without a flag.
    platform::CancellationToken runToken() const {
        return cancellation ? cancellation->token() : platform::CancellationToken();
    }
    // Raises the run's cancellation: the user took the controls back.
    void cancelRun() const {
        if (cancellation)
            cancellation->store(true);
    }

    // What the element layer reads of the desktop workspace (front and running applications,
    // screens); no application is in front when unset.
    std::shared_ptr<DesktopApplications> workspace;

    // Grounding: element descriptions for the element layer, the focused element and concept search
    // for the pointer code, the pointer, screens and window list for perception. Each falls back to
    // its default implementation when unset.
    std::shared_ptr<GroundingServices> groundingServices;
    std::shared_ptr<ControlGrounding> controlGrounding;
    std::shared_ptr<GroundingDevices> groundingDevices;
    // Ranks texts by similarity to a query, best first (the hosted embedding model when unset).
    std::function<std::vector<SemanticMatch>(const std::vector<std::string>& texts, const std::string& query,
                                             std::size_t k)>
        semanticRanker;
    // Asks the web page this program draws at each point of the screen whether the element there
    // takes a press (PressableCandidates.h), one answer per point; unknown where it cannot tell.
    // Unset: grounding never asks.
    std::function<std::vector<PointTakesPress>(const std::vector<platform::Point>& points)> pressAtPoints;
    // Watches the web page this program draws at a point of the screen for the press about to be sent
    // there, for at most `limit` (PagePressWatch.h). Unset, or no page of this program at the point:
    // none, and the press is confirmed by the application's events and its pixels alone.
    std::function<std::shared_ptr<PagePressWatch>(platform::Point point, std::chrono::milliseconds limit)>
        watchPagePress;
    // Turns an element a value holds back into a handle first (the handle itself when unset).
    std::function<std::optional<UIElement>(const std::shared_ptr<const ElementRef>&)> elementResolver;

    // Opens the named application (Control's openApp: running, installed or in the dock) and gives
    // it once it is open; the observation code opens applications through it. Nothing opens when
    // unset.
    std::function<std::optional<platform::RunningApp>(const std::string& name)> openApplication;

    // The boxes of dock items, in order; none on desktops without a dock (unset).
    std::function<std::vector<BoundingBox>()> dockProvider;
    // The settings application launched for "System Settings".
    std::string settingsApplicationName = "Settings";

    // Creates the language model a run talks to (the language-model module's default when unset).
    std::function<std::shared_ptr<llm::LLM>()> languageModelFactory;
};

// An environment with nothing but the system clock: what an element of a bare backend belongs to.
std::shared_ptr<const AgentEnvironment> emptyAgentEnvironment();

} // namespace kv::agent
