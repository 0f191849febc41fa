/*
 * Carries out menu items by matching the action name against the known ones and acting through the
 * services it was given. Commands on tabs and panels fetch the current window's state at that
 * moment. The testing commands first pass a gate that checks the user again, since a menu may
 * outlive the rights it was built for.
 */
#include "app/shell/MenuCommands.h"

#include "app/shell/MenuModel.h"

namespace kv::app {

void enableTestMode(AgentSettings& settings, WindowVariables& window) {
    settings.isTestMode.set(true);
    settings.setIsSystem1Enabled(true);
    settings.setIsSystem2Enabled(false);
    settings.setUse2LevelPlanner(false);
    window.activeView.set(WindowVariables::View::testing);
}

// Not an exact undo: both systems end up on whatever they were before test mode, and the two-level
// planner stays off if enabling turned it off.
void disableTestMode(AgentSettings& settings, WindowVariables& window) {
    settings.isTestMode.set(false);
    settings.setIsSystem1Enabled(true);
    settings.setIsSystem2Enabled(true);
    window.activeView.set(WindowVariables::View::chat);
}

std::string accessDeniedText(const std::string& supportEmail) {
    return "This feature is only available to internal users. Please contact " + supportEmail +
           " for assistance.";
}

bool MenuCommands::isInternal() const {
    return services_.isInternalUser && services_.isInternalUser();
}

// Calls fn before returning, if at all, so callers can pass lambdas that capture by reference.
// With no notice hook set, a refusal is silent.
void MenuCommands::internalOnly(const std::function<void()>& fn) {
    if (isInternal())
        fn();
    else if (services_.showAccessDenied)
        services_.showAccessDenied();
}

// The services an action uses must be set: an empty function such as quit would throw when called,
// and the settings and voice pointers are dereferenced unchecked.
void MenuCommands::run(std::string_view action) {
    namespace a = menu_actions;
    const auto current = [this] { return services_.currentWindowVariables(); };
    if (action == a::checkForUpdates) {
        services_.checkForUpdates();
    } else if (action == a::quit) {
        services_.quit();
    } else if (action == a::newTab) {
        current()->browser.get()->createTab();
    } else if (action == a::closeTab) {
        const auto browser = current()->browser.get();
        browser->closeTab(browser->selectedBrowserTabUnwrapped.get());
    } else if (action == a::toggleFullContentMode) {
        const auto window = current();
        window->setFullContentMode(!window->fullContentMode().get());
    } else if (action == a::selectInputField) {
        current()->urlInputFieldFocused.set(true);
    } else if (action == a::developSettings) {
        services_.openDevelopSettings();
    } else if (action == a::openTestingView) {
        internalOnly([&] { current()->activeView.set(WindowVariables::View::testing); });
    } else if (action == a::openBatchTestView) {
        internalOnly([&] { current()->activeView.set(WindowVariables::View::batchTesting); });
    } else if (action == a::enableTestMode) {
        internalOnly([&] { enableTestMode(*services_.agentSettings, *current()); });
    } else if (action == a::disableTestMode) {
        internalOnly([&] { disableTestMode(*services_.agentSettings, *current()); });
    } else if (action == a::enableVoiceOut) {
        services_.voice->enabled.set(true);
    }
}

} // namespace kv::app
