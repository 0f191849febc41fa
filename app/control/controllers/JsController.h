#pragma once
// Acting inside a tab's page with JavaScript: clicking by CSS selector, typing into the focused
// element, pressing keys as DOM events, scrolling and reading the page. Needs neither the
// accessibility tree nor the real pointer, so it works on background tabs. Every script is a fixed
// body run with its values as arguments.
//
// Operations block their caller; on the main thread they fail instead of deadlocking.

#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"
#include "app/control/BaseController.h"
#include "app/control/controllers/ControlledTab.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct JsControllerOptions {
    // The pause after a click before the page is read again.
    std::chrono::milliseconds pauseAfterClick{1000};
    // The longest wait for the page's load before and after an action, in seconds.
    double pageWait = 5.0;
};

// The key press's own vocabulary (lower case; "fn" counts as a modifier here).
struct PageKeyGroups {
    std::vector<std::string> modifiers;
    std::vector<std::string> specialKeys;
    std::vector<std::string> normalKeys;
};
PageKeyGroups groupPageKeys(const std::vector<std::string>& names);

class JsController final : public BaseController {
public:
    JsController(std::shared_ptr<ControlledTab> tab, std::shared_ptr<platform::Clock> clock,
                 JsControllerOptions options = {}, platform::CancellationToken token = {});

    const std::shared_ptr<ControlledTab>& controlledTab() const { return tab_; }
    std::shared_ptr<BrowserTab> browserTab() const override;

    agent::OutcomePtr pageContent() override;
    // The page's HTML; absent when it cannot be read or is empty.
    std::optional<std::string> parseHTML();
    agent::OutcomePtr clickSelector(const std::string& selector) override;
    // target: one selector, or a list of selectors tried in turn.
    agent::OutcomePtr click(const agent::Value& target) override;
    // Tries the selectors in turn until one matches and is clicked.
    agent::OutcomePtr clickSelectors(const std::vector<std::string>& selectors);
    agent::OutcomePtr type(const agent::Value& input) override;
    agent::OutcomePtr press(const agent::Value& input) override;
    agent::OutcomePtr scroll(const agent::Value& input) override;

private:
    void waitForPage();
    // The pause after a click, then the wait for the page: with no pause, the state read right
    // after the click decides whether to wait at all.
    void pauseAfterClick(const std::optional<TabLoadState>& stateAfterClick);
    ScriptResult run(std::string_view body, const nlohmann::json& arguments);
    // Waits out a busy page and runs the script, in one trip to the page when it is not busy;
    // the load state after the script goes to stateAfter (absent when unknown).
    ScriptResult runWhenIdle(std::string_view body, const nlohmann::json& arguments,
                             std::optional<TabLoadState>& stateAfter);

    std::shared_ptr<ControlledTab> tab_;
    std::shared_ptr<platform::Clock> clock_;
    JsControllerOptions options_;
    platform::CancellationToken token_;
};

} // namespace kv::app
