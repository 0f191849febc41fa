#pragma once
// Calls one function after any change a tab row shows: the window's tab list or selection, and per
// tab its children, fold state, titles, icon, address and agent state. The calls are gathered into
// one per main-loop turn. Main thread only.

#include "app/browser/Browser.h"

#include <glibmm/main.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <vector>

namespace kv::app {

class TabObserver {
public:
    TabObserver(std::shared_ptr<Browser> browser, std::function<void()> onChange);
    ~TabObserver();
    TabObserver(const TabObserver&) = delete;
    TabObserver& operator=(const TabObserver&) = delete;

    // Follows the tabs listed now (call after each rebuild: tabs come and go).
    void observeTabs();

private:
    void schedule();

    std::shared_ptr<Browser> browser_;
    std::function<void()> onChange_;
    std::vector<sigc::connection> browserConnections_;
    std::vector<sigc::connection> tabConnections_;
    sigc::connection pending_;
};

} // namespace kv::app
