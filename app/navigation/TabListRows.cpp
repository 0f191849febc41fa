/*
 * Flattens the tab tree into rows by a depth-first walk. tabListRows and quickJumpRows pick the
 * top-level tabs, last first, and appendRows adds each one with its unfolded descendants.
 */
#include "app/navigation/TabListRows.h"

#include "app/browser/UrlText.h"

#include <algorithm>

namespace kv::app {
namespace {

enum class Title { display, page };

void appendRows(const Browser& browser, const BrowserTabPtr& tab, int depth, Title title,
                std::vector<TabListRow>& rows) {
    const auto& children = tab->children.get();
    rows.push_back(TabListRow{
        .tab = tab,
        .depth = depth,
        .childCount = children.size(),
        .folded = tab->folded.get(),
        .selected = sameTab(browser.selectedBrowserTab.get(), tab),
        .agentIsRunning = tab->agentIsRunning().get(),
        .icon = tabIcon(*tab),
        .title = title == Title::display ? tab->pageDisplayTitle.get() : tab->pageTitle.get(),
    });
    // The tab's own row, child count included, is already in; folding leaves out only the
    // descendants.
    if (tab->folded.get())
        return;
    for (const auto& child : children)
        appendRows(browser, child, depth + 1, title, rows);
}

} // namespace

TabIcon tabIcon(const BrowserTab& tab) {
    if (tab.faviconUrl.get())
        return TabIcon::favicon;
    if (const auto& url = tab.url.get(); url && schemeOf(*url) == "file")
        return TabIcon::logo;
    return TabIcon::none;
}

std::vector<TabListRow> tabListRows(const Browser& browser) {
    std::vector<TabListRow> rows;
    const auto& tabs = browser.browserTabs.get();
    rows.reserve(tabs.size());
    // browserTabs holds child tabs too. They are reached through their parents, so taking them
    // here as well would list them twice.
    for (auto tab = tabs.rbegin(); tab != tabs.rend(); ++tab)
        if (!(*tab)->parent())
            appendRows(browser, *tab, 0, Title::display, rows);
    return rows;
}

std::vector<TabListRow> quickJumpRows(const Browser& browser, const BrowserTab& ownTab) {
    std::vector<TabListRow> rows;
    const auto& topLevel = browser.topLevelBrowserTabs.get();
    // Skipping the own tab leaves out its descendants as well.
    for (auto tab = topLevel.rbegin(); tab != topLevel.rend(); ++tab)
        if (!(**tab == ownTab))
            appendRows(browser, *tab, 0, Title::page, rows);
    return rows;
}

std::optional<int> quickJumpListHeight(std::size_t topLevelTabs) {
    // Checked first, as 0 - 1 would wrap around in std::size_t.
    if (topLevelTabs < 2)
        return std::nullopt;
    // Four tabs give 3 * 65 = 195; from five tabs on the height stays at 260.
    return std::min(int(topLevelTabs - 1) * 65, 260);
}

} // namespace kv::app
