#pragma once
// The menu bar as data, per sign-in state: what each menu holds, the action each item runs and its
// shortcut (GTK accelerator text). The application turns it into a GMenu and rebuilds it whenever
// the sign-in state changes.
//
//   always       the application menu: "Check for Updates…", "Quit" (Ctrl+Q)
//   signed in    "File": "New tab" Ctrl+T, "Close tab" Ctrl+W, "Toggle full content mode" Ctrl+S,
//                "Select input field" Ctrl+L
//   internal     "Develop": "Settings" Alt+S, "Open Testing View" Alt+T, "Open BatchTest View",
//                "Enable test mode", "Disable test mode", "Enable voice out"

#include "app/services/auth/KevoltaUser.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// Action names (without the "app." prefix).
namespace menu_actions {
inline constexpr const char* checkForUpdates = "check-for-updates";
inline constexpr const char* quit = "quit";
inline constexpr const char* newTab = "new-tab";
inline constexpr const char* closeTab = "close-tab";
inline constexpr const char* toggleFullContentMode = "toggle-full-content-mode";
inline constexpr const char* selectInputField = "select-input-field";
inline constexpr const char* developSettings = "develop-settings";
inline constexpr const char* openTestingView = "open-testing-view";
inline constexpr const char* openBatchTestView = "open-batch-test-view";
inline constexpr const char* enableTestMode = "enable-test-mode";
inline constexpr const char* disableTestMode = "disable-test-mode";
inline constexpr const char* enableVoiceOut = "enable-voice-out";
} // namespace menu_actions

struct MenuItemModel {
    std::string label;
    std::string action;
    std::string accelerator; // empty: none
    bool operator==(const MenuItemModel&) const = default;
};

struct MenuModel {
    std::string title;
    std::vector<MenuItemModel> items;
    bool operator==(const MenuModel&) const = default;
};

struct MenuState {
    bool signedIn = false;
    bool internal = false;
};

// internal: the sign-in manager's answer for the user (AuthenticationManager::isInternalUser); it
// counts only while someone is signed in.
MenuState menuStateFor(const std::optional<KevoltaUser>& user, bool internal);

std::vector<MenuModel> menuBarFor(MenuState state);

} // namespace kv::app
