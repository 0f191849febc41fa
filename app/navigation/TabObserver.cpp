/*
 * Merges bursts of changes to a window's tabs into one onChange_ call. The browser's tab list and
 * selection, and the observed tabs' own properties, all report to schedule, which runs the
 * callback once when the main loop is idle.
 */
#include "app/navigation/TabObserver.h"

namespace kv::app {

TabObserver::TabObserver(std::shared_ptr<Browser> browser, std::function<void()> onChange)
    : browser_(std::move(browser)), onChange_(std::move(onChange)) {
    browserConnections_.push_back(
        browser_->browserTabs.changed().connect([this](const auto&) { schedule(); }));
    browserConnections_.push_back(
        browser_->selectedBrowserTab.changed().connect([this](const auto&) { schedule(); }));
    observeTabs();
}

// The idle call and the handlers all capture this, and the browser and its tabs are shared, so
// everything has to be cut here.
TabObserver::~TabObserver() {
    pending_.disconnect();
    for (auto& connection : browserConnections_)
        connection.disconnect();
    for (auto& connection : tabConnections_)
        connection.disconnect();
}

void TabObserver::observeTabs() {
    // Old connections go first, so that a repeated call does not subscribe to a tab twice.
    for (auto& connection : tabConnections_)
        connection.disconnect();
    tabConnections_.clear();
    auto changed = [this](const auto&) { schedule(); };
    for (const auto& tab : browser_->browserTabs.get()) {
        tabConnections_.push_back(tab->children.changed().connect(changed));
        tabConnections_.push_back(tab->folded.changed().connect(changed));
        tabConnections_.push_back(tab->pageDisplayTitle.changed().connect(changed));
        tabConnections_.push_back(tab->pageTitle.changed().connect(changed));
        tabConnections_.push_back(tab->faviconUrl.changed().connect(changed));
        tabConnections_.push_back(tab->url.changed().connect(changed));
        tabConnections_.push_back(tab->agentIsRunningChanged().connect(changed));
    }
}

void TabObserver::schedule() {
    if (pending_.connected())
        return;
    pending_ = Glib::signal_idle().connect([this] {
        // Cleared before the callback, so that a change made inside onChange_ finds nothing
        // pending and schedules another pass instead of being dropped.
        pending_.disconnect();
        onChange_();
        return false;
    });
}

} // namespace kv::app
