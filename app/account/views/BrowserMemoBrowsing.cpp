/*
 * Serves the memo panel from a browser window without keeping the window or its tabs alive. Each
 * call locks its weak pointer for just that call, and a closed tab or window gives no address, no
 * tab or no action.
 */
#include "app/account/views/BrowserMemoBrowsing.h"

#include "app/browser/Browser.h"
#include "app/browser/BrowserTab.h"

namespace kv::app {

namespace {

class BrowserMemoTab final : public MemoTab {
public:
    explicit BrowserMemoTab(const BrowserTabPtr& tab) : tab_(tab) {}

    std::optional<std::string> currentPageUrl() const override {
        auto tab = tab_.lock();
        return tab ? tab->webView().uri() : std::nullopt;
    }
    void setContinuousAutoFill(bool on) override {
        if (auto tab = tab_.lock())
            tab->webView().passwords().attemptContinuousAutoFill = on;
    }
    void fillFromMatchingMemo() override {
        if (auto tab = tab_.lock())
            tab->webView().passwords().fillFromMatchingMemo();
    }

private:
    std::weak_ptr<BrowserTab> tab_;
};

} // namespace

std::optional<std::string> BrowserMemoBrowsing::panelTabUrl() const {
    auto tab = panelTab_.lock();
    return tab ? tab->webView().uri() : std::nullopt;
}

// Each call wraps the tab in a new object, so two results for one tab are different pointers. No
// window and no selected tab both give null.
std::shared_ptr<MemoTab> BrowserMemoBrowsing::selectedTab() {
    auto browser = browser_.lock();
    auto tab = browser ? browser->selectedBrowserTab.get() : nullptr;
    return tab ? std::make_shared<BrowserMemoTab>(tab) : nullptr;
}

std::shared_ptr<MemoTab> BrowserMemoBrowsing::openTab(const std::string& url) {
    auto browser = browser_.lock();
    if (!browser)
        return nullptr;
    // Selecting the tab here makes it the one selectedTab() finds next.
    auto tab = browser->createTab(
        {.request = url, .requestRecommendations = RequestRecommendations::no, .select = SelectTab::yes});
    return tab ? std::make_shared<BrowserMemoTab>(tab) : nullptr;
}

} // namespace kv::app
