/*
 * Keeps the tab list, the tab tree and the selection of one window in step. createTab links a new
 * tab to its parent before listing it, because the handler set up in the constructor sorts out the
 * top-level tabs by their parents whenever browserTabs changes. closeTab undoes this from the
 * bottom up: sub-tabs first, then the tree link, the running agent, the page and the list entry,
 * and last the selection. Lists are changed by copying, editing and setting them again, so that
 * watchers hear of the change.
 */
#include "app/browser/Browser.h"

#include "app/browser/UrlText.h"
#include "app/services/Logger.h"

#include <glib.h>

#include <algorithm>

namespace kv::app {

// Two empty references count as the same, an empty one and a tab do not.
bool sameTab(const BrowserTabPtr& a, const BrowserTabPtr& b) {
    if (!a || !b)
        return a == b;
    return *a == *b;
}

std::shared_ptr<Browser> Browser::create(std::shared_ptr<const BrowserEnvironment> environment) {
    std::shared_ptr<Browser> browser(new Browser(std::move(environment)));
    // A placeholder that is neither listed nor given a browser: selectedBrowserTab stays empty,
    // and closeTab ignores this tab because it is not in browserTabs.
    browser->selectedBrowserTabUnwrapped.set(BrowserTab::create(
        browser->environment_, {}, browser->newWebView(), nullptr, RequestRecommendations::yes));
    return browser;
}

Browser::Browser(std::shared_ptr<const BrowserEnvironment> environment)
    : environment_(std::move(environment)) {
    tabsConnection_ = browserTabs.changed().connect([this](const std::vector<BrowserTabPtr>& tabs) {
        std::vector<BrowserTabPtr> topLevel;
        for (const auto& tab : tabs)
            if (!tab->parent())
                topLevel.push_back(tab);
        topLevelBrowserTabs.set(std::move(topLevel));
    });
}

Browser::~Browser() {
    tabsConnection_.disconnect();
}

std::shared_ptr<TabWebView> Browser::newWebView() const {
    return environment_->makeWebView();
}

BrowserTabPtr Browser::createTab(CreateTabOptions options) {
    auto webView = options.webView ? options.webView : newWebView();
    auto parentWebView = options.parent ? options.parent->sharedWebView() : nullptr;
    // weak_from_this gives a usable reference only when a shared_ptr owns the browser, which
    // create sees to.
    auto tab = BrowserTab::create(environment_, weak_from_this(), std::move(webView),
                                  std::move(parentWebView), options.requestRecommendations);
    if (options.parent) {
        // The tree link must be complete before browserTabs is set below, or the sub-tab would be
        // taken for a top-level one.
        auto siblings = options.parent->children.get();
        siblings.push_back(tab);
        options.parent->children.set(std::move(siblings));
        tab->setParent(options.parent);
        tab->isBlankTab.set(false);
        options.parent->folded.set(false);
        tab->actionManager().setMonologueIDInParentTab(options.monologueID);
    }
    auto tabs = browserTabs.get();
    // Without a selection nothing matches and the tab goes to the end. With tabs A and B and B
    // selected, the result is A, new, B.
    const auto selected = std::find_if(tabs.begin(), tabs.end(), [&](const BrowserTabPtr& listed) {
        return selectedBrowserTab.get() && sameTab(listed, selectedBrowserTab.get());
    });
    tabs.insert(selected, tab);
    browserTabs.set(std::move(tabs));
    if (options.select == SelectTab::yes)
        selectTab(tab);
    if (options.request) {
        tab->isBlankTab.set(false);
        Logger::debug("loading request: is main thread ",
                      g_main_context_is_owner(g_main_context_default()) ? "true" : "false");
        // Goes straight to the web view, so this load has no completion and no timeout, unlike one
        // started by BrowserTab::loadURLString.
        tab->webView().loadUri(*options.request);
    }
    return tab;
}

void Browser::closeTab(const BrowserTabPtr& tab) {
    const auto& listed = browserTabs.get();
    const auto found = std::find_if(listed.begin(), listed.end(),
                                    [&](const BrowserTabPtr& each) { return sameTab(each, tab); });
    if (!tab || found == listed.end())
        return;
    // Taken as a number now, since closing the sub-tabs sets a new list and the iterator would no
    // longer hold.
    const auto position = static_cast<std::ptrdiff_t>(found - listed.begin());
    // A copy, because each closing child removes itself from tab->children during the loop.
    const auto children = tab->children.get();
    for (const auto& child : children)
        closeTab(child);
    tab->webView().passwords().saveCapturedFields();
    if (auto parent = tab->parent()) {
        auto siblings = parent->children.get();
        std::erase_if(siblings, [&](const BrowserTabPtr& each) { return sameTab(each, tab); });
        parent->children.set(std::move(siblings));
    }
    tab->setParent(nullptr);
    tab->setAgentIsRunning(false);
    if (tab->cancelAgentTask)
        tab->cancelAgentTask();
    // Must come before the blank page is loaded, or the end of that load could be reported as the
    // end of the one a caller waits for.
    tab->dropPendingDidFinish();
    // Stops the page; a view that never loaded one has nothing to stop (and no web process to start).
    if (tab->webView().uri())
        tab->webView().loadUri("about:blank");

    auto remaining = browserTabs.get();
    std::erase_if(remaining, [&](const BrowserTabPtr& each) { return sameTab(each, tab); });
    browserTabs.set(remaining);
    if (sameTab(selectedBrowserTabUnwrapped.get(), tab) && !remaining.empty()) {
        const auto count = static_cast<std::ptrdiff_t>(remaining.size());
        // Clamped to the remaining list: closing the last of three childless tabs gives position 2
        // and selects index 1; closing the first gives -1, raised to 0, the new first tab.
        selectTab(remaining[std::min(std::max(position - 1, std::ptrdiff_t{0}), count - 1)]);
    }
    if (remaining.empty())
        createTab({});
}

// An empty tab clears selectedBrowserTab only; selectedBrowserTabUnwrapped keeps the last real
// one.
void Browser::selectTab(BrowserTabPtr tab) {
    selectedBrowserTab.set(tab);
    if (tab)
        selectedBrowserTabUnwrapped.set(std::move(tab));
}

void Browser::updateFavicon(const std::string& pageUrl, const std::vector<FaviconUrl>& icons) {
    const auto key = faviconKey(pageUrl);
    if (favicons.contains(key))
        return;
    // When no icon is chosen no entry is made, so a later call for the same host can still fill
    // it.
    if (auto chosen = closestToPreferredSize(icons))
        favicons.emplace(key, chosen->url);
}

void Browser::addDownload(std::shared_ptr<WebViewDownload> download) {
    auto list = downloads.get();
    list.push_back(std::move(download));
    downloads.set(std::move(list));
}

std::shared_ptr<WebViewDownload> Browser::findDownload(DownloadKey key) const {
    for (const auto& download : downloads.get())
        if (download->download() == key)
            return download;
    return nullptr;
}

BrowserTabPtr Browser::tabFor(const TabWebView& webView) const {
    for (const auto& tab : browserTabs.get())
        if (&tab->webView() == &webView)
            return tab;
    return nullptr;
}

} // namespace kv::app
