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
#include "app/control/BaseController.h"
#include "app/control/BrowserBoundingBox.h"
#include "app/control/ClickTarget.h"
#include "app/control/controllers/ControlledTab.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

enum class TabContent { page, pdf };

// The controllers the dispatcher tries in turn: the accessibility tree, the page's JavaScript and
// synthesised input.
struct GeneralControllerPaths {
    std::shared_ptr<BaseController> ax;
    std::shared_ptr<BaseController> js;
    std::shared_ptr<BaseController> os;
};

class GeneralController final : public BaseController {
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
    std::shared_ptr<ControlledTab> controlledTab;

    ControlMode controlMode() const { return controlMode_; }

    std::shared_ptr<BrowserTab> browserTab() const override;
    agent::OutcomePtr getPageContent() override;
    // A target that is no number, text, box or element searches for the empty description.
    agent::OutcomePtr click(const agent::Value& target) override;
    agent::OutcomePtr click(const ClickTarget& target);
    agent::OutcomePtr type(const agent::Value& input) override;
    agent::OutcomePtr press(const agent::Value& input) override;
    agent::OutcomePtr setSlider(const agent::Value& arguments) override;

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
