/*
 * Holds the parts of the controller that the actions build on: waiting for the tab's page within
 * the configured time, under the environment's clock and run token, and reading the page as tree
 * text. A controller without a tab is allowed, and then has no browser tab and no page text.
 */
#include "app/control/controllers/AxController.h"

#include "app/control/AccessibilityTreeText.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/services/Logger.h"
#include "app/services/RunTimer.h"

namespace kv::app {

AxController::AxController(std::shared_ptr<ControlledTab> tab,
                           std::shared_ptr<const agent::AgentEnvironment> environment,
                           AxControllerOptions options)
    : tab_(std::move(tab)), environment_(std::move(environment)), options_(options) {}

void AxController::waitForPage() {
    waitForPageLoading(tab_.get(), *environment_->clock, {options_.pageWait, ClosingLine::omit},
                       environment_->runToken());
}

std::shared_ptr<BrowserTab> AxController::browserTab() const {
    return tab_ ? tab_->browserTab() : nullptr;
}

agent::Value AxController::pageContentUsingUIElement(const agent::Value&) {
    // Every format reads the same tree text: the whole tree, without frames.
    RunTimer timer("pageContentUsingUIElement");
    const auto webView = tab_ ? tab_->webViewElement() : std::nullopt;
    if (!webView)
        return {};
    auto text = elementTreeToXML(*webView, std::nullopt, FrameAttributes::omit);
    timer.printExecutionTime();
    // Logs at most the first 1000 bytes, before the text is moved into the result.
    Logger::debug("Tree: ", text.substr(0, 1000));
    return agent::Value(std::move(text));
}

} // namespace kv::app
