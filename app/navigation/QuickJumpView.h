#pragma once
// The quick-jump box of a blank tab's page: the task field on its own rounded background, then,
// with two top-level tabs or more, the other top-level tabs last-first (the box's own tab left
// out, unfolded children below their parent) in a list min((n - 1) × 65, 260) high. A click on a
// row selects its tab. The list follows the tabs after each main-loop turn that changed them.
//
// The task field is the caller's: it goes into taskFieldSlot(). Main thread only.

#include "app/navigation/QuickJumpBrowserTabView.h"
#include "app/navigation/TabObserver.h"
#include "app/window/WindowVariables.h"

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <vector>

namespace kv::app {

class QuickJumpView : public Gtk::Box {
public:
    QuickJumpView(std::shared_ptr<Browser> browser, BrowserTabPtr tab, WindowVariables& windowVariables);

    // Where the tab's task input field goes (the window's main input field).
    Gtk::Box& taskFieldSlot() { return fieldSlot_; }
    void rebuild();

    bool listShown() const { return scroller_.get_visible(); }
    int listHeight() const;
    std::vector<QuickJumpBrowserTabView*> rows() const;

private:
    std::shared_ptr<Browser> browser_;
    BrowserTabPtr tab_;
    WindowVariables& windowVariables_;
    Gtk::Box fieldSlot_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box list_;
    std::vector<std::unique_ptr<QuickJumpBrowserTabView>> rows_;
    TabObserver observer_;
};

} // namespace kv::app
