#pragma once
// The page area of a window: every tab's web view, and over it either the new-tab page (a blank
// tab, a window showing the chat in full, a tab without an address) or the page's own layers: the
// loading bar along the top edge, the find bar at the top-left corner and the error panel. The
// whole sits in a rounded frame, with a shadow around a page and an outline around the new-tab
// page. The find state (text, count, current match) belongs to the view and outlives a change of
// tab; whether the find bar is open belongs to each tab (`searchVisible`).
//
// The new-tab page is the caller's widget, placed over the page while no page is shown.
// Main thread only.

#include "app/browser/Browser.h"
#include "app/browser/WebView.h"
#include "app/frame/FindInPage.h"
#include "app/ui/KevoltaButton.h"
#include "app/ui/OpacityFade.h"
#include "app/ui/ProgressBar.h"
#include "app/window/WindowVariables.h"
#include "platform/settings/Settings.h"

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <memory>
#include <vector>

namespace kv::app {

class BrowserView : public Gtk::Overlay {
public:
    static constexpr int loadingBarHeight = 5;
    static constexpr int findBarWidth = 300;
    static constexpr int findBarInset = 16;
    static constexpr int progressHideDelayMs = 400;
    static constexpr std::chrono::milliseconds loadingBarFade{400};

    BrowserView(std::shared_ptr<Browser> browser, std::shared_ptr<WindowVariables> windowVariables,
                platform::Settings& settings, Gtk::Widget& newPage);
    ~BrowserView() override;

    FindInPage& find() { return find_; }
    bool pageShown() const { return pageShown_; }
    bool progressBarShown() const { return showProgressBar_; }
    // The loading bar's opacity moves to 1 or 0 over loadingBarFade whenever progressBarShown changes.
    const OpacityFade& loadingBarOpacity() const { return loadingFade_; }
    Gtk::Entry& findField() { return findField_; }
    Gtk::Widget& findBar() { return findBar_; }
    // The web page's own widget: while the find bar is open it starts below the bar.
    Gtk::Widget& pageWidget() { return *pageWidget_; }
    const Gtk::Label& counterLabel() const { return counter_; }
    // The counter's text, empty while hidden.
    std::string counterText() const;

private:
    void selectedTabChanged(const BrowserTabPtr& tab);
    void refresh();
    void updateFindBar();
    void searchVisibleChanged(bool visible);
    void showFindBar(bool shown);
    void loadingChanged(bool loading);
    void errorChanged();

    std::shared_ptr<Browser> browser_;
    std::shared_ptr<WindowVariables> windowVariables_;
    BrowserTabPtr tab_;
    FindInPage find_;
    bool pageShown_ = false;
    bool showProgressBar_ = false;

    WebView pageArea_;
    Gtk::Widget* pageWidget_ = nullptr;
    Gtk::Widget& newPage_;
    Gtk::EventBox newPageLayer_;
    ProgressBar loadingBar_;
    OpacityFade loadingFade_;
    Gtk::Box findBar_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Image magnifier_;
    Gtk::Entry findField_;
    Gtk::Label counter_;
    Gtk::Box chevrons_{Gtk::ORIENTATION_HORIZONTAL, 4};
    KevoltaButton previous_;
    KevoltaButton next_;
    KevoltaButton close_;
    Gtk::EventBox errorPanel_;
    Gtk::Label errorText_;

    std::vector<sigc::connection> tabConnections_;
    std::vector<sigc::connection> connections_;
    platform::Settings::Observation showFullChatObservation_;
    TimerSource::TimerId hideProgress_ = 0;
    bool updatingField_ = false;
};

} // namespace kv::app
