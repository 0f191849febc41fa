#pragma once
// The state of one browser window that is not page content: the side area's panel and width,
// full-content mode (side area collapsed), the request that the address field take the focus, and
// the window's Browser. Every window has its own; the registry (WindowManager) maps windows to it.
//
// The width rules: fullContentMode is on exactly while sidebarFraction is below 0.01. Switching the
// mode on remembers the fraction and collapses the side area to 0; switching it off brings the
// remembered fraction back (which, when it was itself below 0.01, switches the mode straight back
// on). "showFullChat" lives in the settings file and is shared by every window.
//
// Main thread only.

#include "app/browser/Browser.h"
#include "platform/core/Published.h"
#include "platform/settings/Settings.h"

#include <memory>
#include <string_view>

namespace kv::app {

class WindowVariables {
public:
    // The side area's panels.
    enum class View { chat, bookmark, testing, memo, batchTesting };

    static constexpr std::string_view showFullChatKey = "showFullChat";
    static constexpr double defaultSidebarFraction = 0.235;
    static constexpr double defaultPreCollapseSidebarFraction = 0.2;
    // Below this share of the window's width the side area counts as collapsed.
    static constexpr double collapsedBelow = 0.01;

    // Takes the window's Browser (a new one per window) and the settings file of "showFullChat".
    WindowVariables(std::shared_ptr<Browser> browser, platform::Settings& settings);
    WindowVariables(const WindowVariables&) = delete;
    WindowVariables& operator=(const WindowVariables&) = delete;

    bool showFullChat() const;
    void setShowFullChat(bool value);

    const platform::Published<double>& preCollapseSidebarFraction() const { return preCollapse_; }
    const platform::Published<double>& sidebarFraction() const { return sidebarFraction_; }
    const platform::Published<bool>& fullContentMode() const { return fullContentMode_; }
    // Views follow the three values through these.
    platform::Published<double>::Signal& sidebarFractionChanged() { return sidebarFraction_.changed(); }
    platform::Published<bool>::Signal& fullContentModeChanged() { return fullContentMode_.changed(); }
    // Runs the width rules above.
    void setSidebarFraction(double value);
    void setFullContentMode(bool on);

    platform::Published<View> activeView{View::chat};
    platform::Published<bool> urlInputFieldFocused{false};
    platform::Published<std::shared_ptr<Browser>> browser;

private:
    void modeChanged(bool before);

    platform::Settings& settings_;
    platform::Published<double> preCollapse_{defaultPreCollapseSidebarFraction};
    platform::Published<double> sidebarFraction_{defaultSidebarFraction};
    platform::Published<bool> fullContentMode_{false};
};

std::string_view toString(WindowVariables::View view);

} // namespace kv::app
