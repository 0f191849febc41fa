/*
 * Carries out the tab list's commands through Browser; closeTopLevelTab falls back on openNewTab
 * when no tab is left.
 */
#include "app/navigation/TabListActions.h"

namespace kv::app {

void closeTopLevelTab(Browser& browser, const BrowserTabPtr& tab) {
    browser.closeTab(tab);
    if (browser.browserTabs.get().empty())
        openNewTab(browser);
}

void closeChildTab(Browser& browser, const BrowserTabPtr& tab) {
    browser.closeTab(tab);
}

void closeAllChildren(Browser& browser, const BrowserTabPtr& tab) {
    // A copy, so the loop does not depend on what closeTab does to the tab's own list.
    const auto children = tab->children.get();
    for (const auto& child : children)
        browser.closeTab(child);
    tab->children.set({});
}

BrowserTabPtr openNewTab(Browser& browser) {
    return browser.createTab(CreateTabOptions{.select = SelectTab::yes});
}

} // namespace kv::app
