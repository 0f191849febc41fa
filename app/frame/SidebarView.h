#pragma once
// The left column of a window: a 36-pixel top bar with the window's own buttons, the collapse
// button and back, forward and reload; the address field; then one of two bodies, chosen anew on
// every change (FrameRules' sidebarBody):
// - the split body: the tab list above, and below a movable divider the tool bar, the active panel
//   and, for the chat panels, the chat input;
// - the list body: the tab list, the card of the shown page (while the chat fills the page area;
//   a click on it shows the page again) and the account badge.
// A double click on the free part of the top bar maximises or restores the window.
// Main thread only.

#include "app/frame/FrameContext.h"
#include "app/frame/FrameRules.h"
#include "app/frame/SplitView.h"
#include "app/frame/ToolsBarView.h"
#include "app/ui/KevoltaButton.h"

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/headerbar.h>

#include <memory>
#include <optional>
#include <vector>

namespace kv::app {

class SidebarView : public Gtk::Box {
public:
    static constexpr double initialChatSplitFraction = 0.25;
    static constexpr double minimumTopSize = 85;

    explicit SidebarView(FrameContext& context);
    ~SidebarView() override;

    std::optional<SidebarBody> body() const { return body_; }
    KevoltaButton& collapseButton() { return collapse_; }
    KevoltaButton& backButton() { return back_; }
    KevoltaButton& forwardButton() { return forward_; }
    KevoltaButton& reloadButton() { return reload_; }
    double chatSplitFraction() const { return chatSplitFraction_.get(); }

private:
    void selectedTabChanged(const BrowserTabPtr& tab);
    void refresh();
    void rebuildBody(SidebarBody body);
    void updateButtons();
    void cardShown();

    FrameContext& context_;
    BrowserTabPtr tab_;
    std::optional<SidebarBody> body_;
    bool pageCardShown_ = false;
    WindowVariables::View builtFor_ = WindowVariables::View::chat;
    platform::Published<double> chatSplitFraction_{initialChatSplitFraction};

    Gtk::EventBox topBarEvents_;
    Gtk::HeaderBar topBar_;
    // The bar shows no title: a hidden box in its place, so that the bar lays out its buttons alone
    // (the toolkit's own title label asks for its padding, and an empty shown title still takes a
    // spacing, more than a narrow sidebar leaves between the buttons).
    Gtk::Box noTitle_;
    KevoltaButton collapse_, back_, forward_, reload_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 12};
    std::unique_ptr<Gtk::Widget> urlView_;
    Gtk::Box bodyHolder_{Gtk::ORIENTATION_VERTICAL, 0};
    // The current body's widgets, rebuilt when the body or the tab changes.
    std::vector<std::unique_ptr<Gtk::Widget>> bodyWidgets_;

    std::vector<sigc::connection> connections_;
    std::vector<sigc::connection> tabConnections_;
    platform::Settings::Observation showFullChatObservation_;
};

} // namespace kv::app
