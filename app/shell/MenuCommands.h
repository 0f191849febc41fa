#pragma once
// What the menu items do. Every command that acts on a window acts on the current window's state,
// looked up when it runs. The internal-only items test the user again when chosen and show the
// access-denied notice, changing nothing, for anyone else.
//
// Main thread only.

#include "app/services/AgentSettings.h"
#include "app/services/voice/VoiceModel.h"
#include "app/window/WindowVariables.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct MenuServices {
    std::function<std::shared_ptr<WindowVariables>()> currentWindowVariables;
    // Whether the signed-in user is internal now (AuthenticationManager::isInternalUser); empty: nobody.
    std::function<bool()> isInternalUser;
    AgentSettings* agentSettings = nullptr;
    VoiceModel* voice = nullptr;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
    std::function<void()> openDevelopSettings;
    std::function<void()> showAccessDenied;
};

// Test mode on: isTestMode, system 1 on, system 2 off, the two-level planner off, the testing panel.
void enableTestMode(AgentSettings& settings, WindowVariables& window);
// Test mode off: isTestMode off, both systems on, the chat panel; the planner switch stays.
void disableTestMode(AgentSettings& settings, WindowVariables& window);

// The text of the access-denied notice, with the support address.
std::string accessDeniedText(const std::string& supportEmail);

class MenuCommands {
public:
    explicit MenuCommands(MenuServices services) : services_(std::move(services)) {}
    // Runs the item of this action name (menu_actions); an unknown name does nothing.
    void run(std::string_view action);

private:
    bool isInternal() const;
    void internalOnly(const std::function<void()>& fn);

    MenuServices services_;
};

} // namespace kv::app
