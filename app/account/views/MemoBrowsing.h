#pragma once
// What the memo panel uses of its window: the panel's tab (whose page a new memo belongs to), the
// selected tab and a new selected tab for a memo's page. BrowserMemoBrowsing serves a window's
// Browser; tests use a fake. A MemoTab holds its tab weakly.
// Main thread only.

#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class MemoTab {
public:
    virtual ~MemoTab() = default;
    // The web view's address at this moment, also while a load is starting: what the tab shows, for
    // the tab's own settled address lags a second behind.
    virtual std::optional<std::string> currentPageUrl() const = 0;
    // The page bridge of the tab; both do nothing once the tab has closed.
    virtual void setContinuousAutoFill(bool on) = 0;
    virtual void fillFromMatchingMemo() = 0;
};

class MemoBrowsing {
public:
    virtual ~MemoBrowsing() = default;
    // The current address of the tab the panel belongs to.
    virtual std::optional<std::string> panelTabUrl() const = 0;
    virtual std::shared_ptr<MemoTab> selectedTab() = 0;
    // Opens url in a new tab, selects it and returns it (none when the window is gone).
    virtual std::shared_ptr<MemoTab> openTab(const std::string& url) = 0;
};

} // namespace kv::app
