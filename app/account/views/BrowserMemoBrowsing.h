#pragma once
// The memo panel's view of a browser window: its Browser and the panel's tab, both held weakly.
// A memo's page opens through createTab with selection on, no parent and no recommendations.

#include "app/account/views/MemoBrowsing.h"

#include <memory>

namespace kv::app {

class Browser;
class BrowserTab;

class BrowserMemoBrowsing final : public MemoBrowsing {
public:
    BrowserMemoBrowsing(std::weak_ptr<Browser> browser, std::weak_ptr<BrowserTab> panelTab)
        : browser_(std::move(browser)), panelTab_(std::move(panelTab)) {}

    std::optional<std::string> panelTabUrl() const override;
    std::shared_ptr<MemoTab> selectedTab() override;
    std::shared_ptr<MemoTab> openTab(const std::string& url) override;

private:
    std::weak_ptr<Browser> browser_;
    std::weak_ptr<BrowserTab> panelTab_;
};

} // namespace kv::app
