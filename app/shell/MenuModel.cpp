/*
 * Decides which menus a user gets. The sign-in and the internal flag are first reduced to a small
 * state, from which the menu bar is built afresh, each item pairing its label with an action name
 * and a shortcut.
 */
#include "app/shell/MenuModel.h"

namespace kv::app {

// Internal counts only together with a user: no user with internal true still gives both flags
// false.
MenuState menuStateFor(const std::optional<KevoltaUser>& user, bool internal) {
    return {.signedIn = user.has_value(), .internal = user.has_value() && internal};
}

std::vector<MenuModel> menuBarFor(MenuState state) {
    using namespace menu_actions;
    std::vector<MenuModel> menus;
    menus.push_back({"Kevolta", {{"Check for Updates…", checkForUpdates, ""}, {"Quit", quit, "<Control>q"}}});
    if (state.signedIn)
        menus.push_back({"File",
                         {{"New tab", newTab, "<Control>t"},
                          {"Close tab", closeTab, "<Control>w"},
                          {"Toggle full content mode", toggleFullContentMode, "<Control>s"},
                          {"Select input field", selectInputField, "<Control>l"}}});
    // A signed-in user who is not internal gets two menus, an internal one three, and nobody
    // signed in just the first.
    if (state.signedIn && state.internal)
        menus.push_back({"Develop",
                         {{"Settings", developSettings, "<Alt>s"},
                          {"Open Testing View", openTestingView, "<Alt>t"},
                          {"Open BatchTest View", openBatchTestView, ""},
                          {"Enable test mode", menu_actions::enableTestMode, ""},
                          {"Disable test mode", menu_actions::disableTestMode, ""},
                          {"Enable voice out", enableVoiceOut, ""}}});
    return menus;
}

} // namespace kv::app
