#pragma once
// The browser's primitive controller: the agent library's primitive names carried out on a tab's
// page through its accessibility tree and page scripts, plus "getElementJS" and "clickJS". Every
// value a script needs travels as an argument.

#include "agent/ActionSpace/PrimeActionProtocol.h"
#include "app/control/controllers/ControlledTab.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kv::app {

struct WebAgentControlLinks {
    // The tab whose accessibility tree the element operations search.
    std::shared_ptr<ControlledTab> browserTab;
    // The window's selected tab, which open, Enter and the page-script actions act on.
    std::function<std::shared_ptr<ControlledTab>()> selectedTab;
    // Opens the text in the window's selected tab; false when the window has none.
    std::function<bool(const std::string& text)> openInSelectedTab;
    // Puts an agent message into the tab's conversation (nothing when unset).
    std::function<void(const std::string& text)> addAgentMessage;
    // The back end's chat completion for one user message.
    std::function<std::expected<std::string, std::string>(const std::string& input)> chatCompletion;
};

class WebAgentControl final : public agent::PrimeActionProtocol {
public:
    static constexpr std::chrono::seconds conceptWaitLimit{10};
    static constexpr std::chrono::milliseconds conceptWaitPause{250};
    // How long a field set through the page gets, per look, to show its value in the tree.
    static constexpr std::chrono::milliseconds fieldSettle{30};

    WebAgentControl(WebAgentControlLinks links, agent::PrimitiveEnvironment environment);

    agent::PrimitiveTable primitives() override;

    std::optional<agent::Value> open(const agent::Dictionary& arguments) override;
    std::optional<agent::Value> type(const agent::Dictionary& arguments) override;
    std::optional<agent::Value> click(const agent::Dictionary& arguments) override;
    std::optional<agent::Value> respond(const agent::Dictionary& arguments) override;
    std::optional<agent::Value> conceptsExist(const agent::Dictionary& arguments) override;
    std::optional<agent::Value> getContent(const agent::Dictionary& arguments) override;
    std::optional<agent::Value> getElements(const agent::Dictionary& arguments) override;
    std::optional<agent::Value> llm(const agent::Dictionary& arguments) override;
    std::optional<agent::Value> saveScreenshot(const agent::Dictionary& arguments) override;
    std::optional<agent::Value> screenshotToClipboard(const agent::Dictionary& arguments) override;
    std::optional<agent::Value> waitForConcepts(const agent::Dictionary& arguments) override;

    std::optional<std::string> outerHTML();
    std::optional<agent::Value> getElementJS(const agent::Dictionary& arguments);
    std::optional<agent::Value> clickJS(const agent::Dictionary& arguments);

private:
    std::optional<agent::UIElement> webViewElement();
    // Sets a field's value through the accessibility interface, else through the page; true when
    // either took it.
    bool setFieldValue(const agent::UIElement& field, const std::string& value);
    std::optional<std::vector<agent::UIElement>> candidates(const std::string& description,
                                                            const agent::UIElement& root);
    void say(const std::string& text);

    WebAgentControlLinks links_;
};

// Whether the desktop prefers dark: GTK's dark-theme preference or a theme whose name ends "-dark".
bool isDarkAppearance();
// Runs the action on the main thread after the delay (a GLib timeout on the default context).
void performAfterDelay(double seconds, std::function<void()> action);

} // namespace kv::app
