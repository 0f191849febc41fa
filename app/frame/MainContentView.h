#pragma once
// The root view of a browser window. It shows one screen, the first that applies: the onboarding
// while it is switched on and unfinished, the waitlist notice for a waitlisted user, the sign-in
// area without a user (a loading indicator while an attempt runs, else the age confirmation), and
// otherwise the browser layout:
// - a horizontal split on the window's sidebarFraction (the sidebar at least 330 wide) with the
//   sidebar on the left and, on the right, the quick-actions strip (in full-content mode) beside
//   the page area, which is inset 9 while the side area is collapsed outside full-content mode;
// - the screenshot viewer over the page area while it is visible and holds a picture;
// - while the side area is collapsed, a 36-high title strip that fades in under the pointer, with a
//   button that brings back the side area's remembered width; a double click on it maximises.
// Behind everything the window background and, once onboarding is finished, the theme picture
// turned by 45 degrees. Each time the browser layout is shown anew, a blank tab is opened and
// selected. Main thread only.

#include "app/account/AuthenticationManager.h"
#include "app/frame/BrowserView.h"
#include "app/frame/FrameContext.h"
#include "app/frame/FrameRules.h"
#include "app/frame/NewPageView.h"
#include "app/frame/QuickActionsView.h"
#include "app/frame/SidebarView.h"
#include "app/frame/SplitView.h"
#include "app/frame/ThemeBackdrop.h"
#include "app/services/GlobalVariables.h"
#include "app/ui/KevoltaButton.h"
#include "app/ui/LoadingIndicators.h"
#include "app/ui/OpacityFade.h"
#include "app/ui/ThemeService.h"
#include "app/window/SnapshotManager.h"

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/stack.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kv::app {

struct MainContentServices {
    GlobalVariables& globalVariables;
    AuthenticationManager& authenticationManager;
    SnapshotManager& snapshotManager;
    ThemeService* themeService = nullptr; // none: no theme picture
};

class MainContentView : public Gtk::Overlay {
public:
    static constexpr double minimumSidebarWidth = 330;
    static constexpr int contentInset = 10;
    static constexpr int titleStripHeight = 36;
    // The title strip fades in and out over this when the pointer enters or leaves it.
    static constexpr std::chrono::milliseconds titleStripFade{150};

    MainContentView(FrameContext context, MainContentServices services);
    ~MainContentView() override;

    Screen screen() const { return screen_; }
    SidebarView* sidebar() { return sidebar_.get(); }
    BrowserView* browserView() { return browserView_.get(); }
    QuickActionsView* quickActions() { return quickActions_.get(); }
    SplitView* split() { return split_.get(); }
    bool titleStripShown() const { return titleStrip_.get_visible(); }
    KevoltaButton& titleStripSidebarButton() { return stripButton_; }
    // The title strip's opacity: 1 while the sidebar is collapsed and the pointer is over the strip.
    const OpacityFade& titleStripOpacity() const { return titleFade_; }

private:
    void chooseScreen();
    // Makes the view of a screen other than the browser's and adds it, the first time it is chosen.
    void addScreen(std::unique_ptr<Gtk::Widget>& view, FrameSlot slot, Screen screen);
    void showMainLayout();
    void followSidebar();
    void followSnapshot();
    // Paints the window background and the theme picture under the children; false, so that they draw.
    bool drawBackdrop(const Cairo::RefPtr<Cairo::Context>& cr);
    void setTitleHover(bool hover);

    FrameContext context_;
    MainContentServices services_;
    Screen screen_ = Screen::signIn;
    bool mainLayoutShown_ = false;
    bool titleBarHover_ = false;

    ThemeBackdrop themeBackdrop_;
    Gtk::Stack screens_;
    std::unique_ptr<Gtk::Widget> onboarding_, waitlist_, ageConfirm_;
    Gtk::Box signInArea_{Gtk::ORIENTATION_VERTICAL, 0};
    LoadingView loading_;

    Gtk::Overlay mainLayout_;
    std::unique_ptr<SplitView> split_;
    std::unique_ptr<SidebarView> sidebar_;
    Gtk::Box right_{Gtk::ORIENTATION_HORIZONTAL, 0};
    std::unique_ptr<QuickActionsView> quickActions_;
    Gtk::Overlay pageHolder_;
    std::unique_ptr<NewPageView> newPage_;
    std::unique_ptr<BrowserView> browserView_;
    std::unique_ptr<Gtk::Widget> hud_;

    Gtk::EventBox titleStrip_;
    Gtk::Box stripRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Box stripDivider_;
    KevoltaButton stripButton_;
    OpacityFade titleFade_;

    std::vector<sigc::connection> connections_;
    platform::Settings::Observation onboardingObservation_;
};

} // namespace kv::app
