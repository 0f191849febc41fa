#pragma once
// The rows the tab list and the quick-jump box show, worked out from a window's Browser: the
// top-level tabs (no parent) in the reverse order of `browserTabs`, each followed, while it is
// unfolded, by its children in the order of `children`, one level deeper, and so on down.
// A row's tab is selected when it holds the same web view as `selectedBrowserTab`.
// Main thread only (the tabs are main-thread state).

#include "app/browser/Browser.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

enum class TabIcon { none, favicon, logo };

struct TabListRow {
    BrowserTabPtr tab;
    int depth = 0; // 0 for a top-level tab; each level is indented by kTabRowIndent
    std::size_t childCount = 0;
    bool folded = true;
    bool selected = false;
    bool agentIsRunning = false;
    TabIcon icon = TabIcon::none;
    std::string title;
};

inline constexpr int kTabRowIndent = 20;

// The icon a tab shows: its favicon when it has one, else the application's logo for a file
// address, else none.
TabIcon tabIcon(const BrowserTab& tab);

// The tab list's rows (after the new-tab row).
std::vector<TabListRow> tabListRows(const Browser& browser);

// The quick-jump box's rows: as the tab list, without the row of `ownTab` (by web view identity)
// and titled with `pageTitle`.
std::vector<TabListRow> quickJumpRows(const Browser& browser, const BrowserTab& ownTab);

// The quick-jump list's height for n top-level tabs: min((n - 1) * 65, 260); none below two tabs
// (the box shows its task field alone).
std::optional<int> quickJumpListHeight(std::size_t topLevelTabs);

} // namespace kv::app
