#pragma once
// The per-run dispatcher of agent actions on a tab. It resolves set-of-marks numbers to boxes, picks
// the path for each action and falls back from one to the next: the accessibility tree first (works
// on background tabs), then the page's JavaScript, and the real pointer and keyboard last, only in
// foreground control with the tab in front. Every action returns the outcome of the last path tried.
//
// The operations block their caller and refuse the main thread.

#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"
#include "app/browser/ControlMode.h"
#include "app/control/BrowserBoundingBox.h"
#include "app/control/controllers/ControlledTab.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kv::app {

enum class TabContent { page, pdf };

// What clicking is aimed at: a set-of-marks number, a box, an accessibility element or a description.
using ClickTarget = std::variant<int64_t, BrowserBoundingBox, agent::UIElement, std::string>;
// An agent's value as a click target (numbers, texts, elements); absent for any other kind.
std::optional<ClickTarget> clickTargetFromValue(const agent::Value& value);

// The dispatcher's view of each controller.
class AccessibilityPath {
public:
    virtual ~AccessibilityPath() = default;
    virtual agent::OutcomePtr press(const ClickTarget& target) = 0;
    virtual agent::OutcomePtr type(const agent::Value& input) = 0;
    // The box is the one the arguments' "id" named, when they named one.
    virtual agent::OutcomePtr setSlider(const agent::Dictionary& arguments,
                                        const std::optional<BrowserBoundingBox>& box) = 0;
    virtual std::optional<std::string> pageContentUsingUIElement(const std::string& format) = 0;
};

class PageScriptPath {
public:
    virtual ~PageScriptPath() = default;
    virtual agent::OutcomePtr pageContent() = 0;
    virtual agent::OutcomePtr click(const std::vector<std::string>& selectors) = 0;
    virtual agent::OutcomePtr type(const agent::Value& input) = 0;
    virtual agent::OutcomePtr press(const agent::Value& input) = 0;
};

class SynthesisedInputPath {
public:
    virtual ~SynthesisedInputPath() = default;
    virtual agent::OutcomePtr click(const ClickTarget& target) = 0;
    virtual agent::OutcomePtr type(const agent::Value& input) = 0;
    virtual agent::OutcomePtr press(const agent::Value& input) = 0;
};

struct GeneralControllerPaths {
    std::shared_ptr<AccessibilityPath> ax;
    std::shared_ptr<PageScriptPath> js;
    std::shared_ptr<SynthesisedInputPath> os;
};

class GeneralController {
public:
    static constexpr const char* notFrontmostMessage = "is not frontmost app || is not selected tab";

    GeneralController(std::shared_ptr<ControlledTab> tab, GeneralControllerPaths paths,
                      ControlMode controlMode, TabContent content, std::shared_ptr<platform::Clock> clock,
                      platform::CancellationToken token = {});

    // Read at every click, type and press; the "alwaysUseOsController" setting by default.
    std::function<bool()> alwaysUseOsController;

    // Numbered boxes for the accessibility path and of the latest set-of-marks observation.
    std::map<int64_t, BrowserBoundingBox> mapping;
    std::map<int64_t, BrowserBoundingBox> idToBoundingBox;
    std::shared_ptr<ControlledTab> browserTab;

    ControlMode controlMode() const { return controlMode_; }

    agent::OutcomePtr getPageContent();
    agent::OutcomePtr click(const ClickTarget& target);
    agent::OutcomePtr type(const agent::Value& input);
    agent::OutcomePtr press(const agent::Value& input);
    agent::OutcomePtr setSlider(const agent::Value& arguments);

private:
    bool isFrontmost();
    std::optional<agent::OutcomePtr> refuseMainThread() const;

    GeneralControllerPaths paths_;
    ControlMode controlMode_;
    TabContent content_;
    std::shared_ptr<platform::Clock> clock_;
    platform::CancellationToken token_;
};

} // namespace kv::app
