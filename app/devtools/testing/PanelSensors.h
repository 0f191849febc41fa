#pragma once
// What the panel's image and click tests make for the tab under test: a vision sensor with the
// panel's image limit (and the program's text recognition), the controllers of a background run,
// and the hand-over of a finished picture to the image popover.
//
// A test's work keeps copies of what it uses (PanelTarget), never the row or the panel: the tab and
// the panel's state are held weakly, so a test that outlives the panel or the tab ends quietly.

#include "app/browser/BrowserTab.h"
#include "app/control/controllers/ControllerFactory.h"
#include "app/control/perception/VisionSensor.h"
#include "app/devtools/testing/TestingServices.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv::app {

inline constexpr long long panelImageMaxLength = 5000000;

struct PanelTarget {
    std::weak_ptr<TestingViewState> panel;
    std::weak_ptr<BrowserTab> tab;
    std::weak_ptr<Browser> browser;
    std::function<bool()> openAgentDesktop;
    // The conversation of a tab, whose hooks the tab's controllers get.
    std::function<std::shared_ptr<ActionManager>(const BrowserTab&)> conversationOf;
    // The program's agent environment (text recognition, the controllers' devices); the window has
    // it once the agents' desktop is open, so accessibilityReady takes it again.
    mutable std::shared_ptr<const agent::AgentEnvironment> environment;

    // Opens the agents' desktop for a test that reads the accessibility tree or acts on the page and
    // takes the environment it brings; false (logged) when it cannot be opened. Work threads only.
    bool accessibilityReady() const;

    // The tab's live pointer; none once it closed.
    BrowserTabPtr liveTab() const { return tab.lock(); }
};
PanelTarget panelTarget(TestingViewState& state, const TestingServices& services);

// Any thread; the sensor's own calls then run off the main thread.
VisionSensor panelVisionSensor(const PanelTarget& target, const BrowserTabPtr& tab);

// The tab's controllers in background mode, with the program's agent environment; none (logged)
// without one.
std::optional<TabControllers> panelControllers(const PanelTarget& target, const BrowserTabPtr& tab);

// A PNG, JPEG or TIFF picture (what the sensor's page screenshot gives) as an image; none when the
// data decodes to nothing. Any thread.
std::optional<platform::Image> decodePictureData(const std::vector<uint8_t>& data);

// From any thread: on the main thread, sets the popover's image (none: it says so) and presents it.
void presentOnPanel(std::weak_ptr<TestingViewState> panel, std::optional<platform::Image> image);

} // namespace kv::app
