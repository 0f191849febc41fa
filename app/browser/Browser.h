#pragma once
// The tabs of one window: makes every tab (createTab), files it in the list and the tab tree, keeps
// the selection, closes tabs with their children (closeTab), and holds the window's favicon table
// and downloads. A window always keeps one selected tab once it has shown one. Main thread only.

#include "app/browser/BrowserEnvironment.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/FaviconUrl.h"
#include "app/browser/WebViewDownload.h"
#include "platform/core/Published.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

enum class SelectTab { no, yes };

struct CreateTabOptions {
    std::optional<std::string> request;  // an address to load in the new tab
    std::shared_ptr<TabWebView> webView; // a web view the engine made already (a page-opened window)
    BrowserTabPtr parent;                // the tab that opens this one as a sub-tab
    RequestRecommendations requestRecommendations = RequestRecommendations::no;
    SelectTab select = SelectTab::yes;
    std::optional<std::string> monologueID; // the parent's monologue item the sub-tab reports to
};

class Browser : public std::enable_shared_from_this<Browser> {
public:
    static std::shared_ptr<Browser> create(std::shared_ptr<const BrowserEnvironment> environment);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    const BrowserEnvironment& environment() const { return *environment_; }

    // Icon address per page host (without "www."); an entry, once made, stays.
    std::map<std::string, std::string> favicons;
    // Tabs without parent, in the order of browserTabs; follows every change of browserTabs.
    platform::Published<std::vector<BrowserTabPtr>> topLevelBrowserTabs;
    // Every tab, sub-tabs included, in display order.
    platform::Published<std::vector<BrowserTabPtr>> browserTabs;
    platform::Published<BrowserTabPtr> selectedBrowserTab;
    // The selection for views that always need a tab: a placeholder until the first selection.
    platform::Published<BrowserTabPtr> selectedBrowserTabUnwrapped;
    platform::Published<std::vector<std::shared_ptr<WebViewDownload>>> downloads;

    // Files the new tab just before the selected one (at the end without one), selects it when
    // asked and starts its request.
    BrowserTabPtr createTab(CreateTabOptions options = {});
    // Closes the tab and, first, its sub-tabs; selects the tab before it when it was selected, and
    // opens a blank tab when none is left. A tab not listed is left alone.
    void closeTab(const BrowserTabPtr& tab);
    void selectTab(BrowserTabPtr tab);
    // Records, once per host, the icon closest to 64 x 64.
    void updateFavicon(const std::string& pageUrl, const std::vector<FaviconUrl>& icons);

    void addDownload(std::shared_ptr<WebViewDownload> download);
    std::shared_ptr<WebViewDownload> findDownload(DownloadKey key) const;
    // The listed tab holding this web view.
    BrowserTabPtr tabFor(const TabWebView& webView) const;

private:
    explicit Browser(std::shared_ptr<const BrowserEnvironment> environment);
    std::shared_ptr<TabWebView> newWebView() const;

    std::shared_ptr<const BrowserEnvironment> environment_;
    sigc::connection tabsConnection_;
};

// Whether two tab references name the same tab (the same web view).
bool sameTab(const BrowserTabPtr& a, const BrowserTabPtr& b);

} // namespace kv::app
