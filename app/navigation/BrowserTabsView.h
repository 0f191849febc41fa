#pragma once
// The window's tab list: the "New Tab" row, then one row per tab as TabListRows.h orders them
// (top-level tabs last-first, unfolded children below their parent, indented per level). Row
// widgets are kept per tab and updated in place, so hover states survive a change elsewhere; the
// list follows the tabs after each main-loop turn that changed them. Main thread only.

#include "app/navigation/BrowserTabView.h"
#include "app/navigation/NewTabView.h"
#include "app/navigation/TabObserver.h"

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <map>
#include <memory>

namespace kv::app {

class BrowserTabsView : public Gtk::Box {
public:
    explicit BrowserTabsView(std::shared_ptr<Browser> browser);

    // Brings the rows up to date now (otherwise done after the change's main-loop turn).
    void rebuild();

    NewTabView& newTabRow() { return newTab_; }
    // The rows in display order.
    std::vector<BrowserTabView*> rows() const;
    BrowserTabView* rowFor(const BrowserTabPtr& tab) const;

private:
    BrowserTabViewActions actionsFor(const TabListRow& row);

    std::shared_ptr<Browser> browser_;
    NewTabView newTab_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box list_;
    std::map<const TabWebView*, std::unique_ptr<BrowserTabView>> rows_;
    std::vector<BrowserTabView*> order_;
    TabObserver observer_;
};

} // namespace kv::app
