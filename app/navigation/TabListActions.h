#pragma once
// What the tab list's controls do to a window's tabs. Main thread only.

#include "app/browser/Browser.h"

namespace kv::app {

// The close button of a top-level row: closes the tab (and its descendants); a window left without
// tabs gets one new blank selected tab.
void closeTopLevelTab(Browser& browser, const BrowserTabPtr& tab);
// The close button of a child row: closes the tab only; never opens a new one.
void closeChildTab(Browser& browser, const BrowserTabPtr& tab);
// The "clear" badge: closes every child (with its descendants), then empties `children`.
void closeAllChildren(Browser& browser, const BrowserTabPtr& tab);
// The "New Tab" row: a blank tab, selected, filed just before the selected one.
BrowserTabPtr openNewTab(Browser& browser);

} // namespace kv::app
