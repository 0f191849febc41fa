/*
 * Keeps the column of tab rows equal to the browser's tabs. The observer calls rebuild, which
 * computes the wanted rows, reuses the views of tabs already listed, creates the others and
 * removes what is left over. Clicks go the other way, through actions that change the browser or
 * the tab rather than the list.
 */
#include "app/navigation/BrowserTabsView.h"

#include "app/navigation/TabListActions.h"

namespace kv::app {

BrowserTabsView::BrowserTabsView(std::shared_ptr<Browser> browser)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), browser_(browser), newTab_(browser, false),
      list_(Gtk::ORIENTATION_VERTICAL), observer_(browser, [this] { rebuild(); }) {
    pack_start(newTab_, Gtk::PACK_SHRINK);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_shadow_type(Gtk::SHADOW_NONE);
    scroller_.add(list_);
    pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    list_.get_accessible()->set_name("Tabs");
    show_all();
    // The first fill is made by hand, without waiting for the observer to report a change.
    rebuild();
}

BrowserTabViewActions BrowserTabsView::actionsFor(const TabListRow& row) {
    std::weak_ptr<BrowserTab> weak = row.tab;
    auto withTab = [this, weak](auto action) {
        // The lock makes a click on a row whose tab is gone do nothing, and keeps the tab alive
        // while the action runs.
        return [this, weak, action] {
            if (auto tab = weak.lock())
                action(*browser_, tab);
        };
    };
    // Fixed when the actions are made, and update does not replace them; rebuild therefore makes a
    // new row when a tab changes between top level and child.
    const bool topLevel = row.depth == 0;
    return {
        .onSelect = withTab([](Browser& browser, const BrowserTabPtr& tab) { browser.selectTab(tab); }),
        .onClose = withTab([topLevel](Browser& browser, const BrowserTabPtr& tab) {
            if (topLevel)
                closeTopLevelTab(browser, tab);
            else
                closeChildTab(browser, tab);
        }),
        .onToggleFold =
            withTab([](Browser&, const BrowserTabPtr& tab) { tab->folded.set(!tab->folded.get()); }),
        .onClearChildren = withTab(&closeAllChildren),
    };
}

void BrowserTabsView::rebuild() {
    const auto rows = tabListRows(*browser_);
    std::map<const TabWebView*, std::unique_ptr<BrowserTabView>> kept;
    std::vector<BrowserTabView*> order;
    order.reserve(rows.size());
    for (const auto& row : rows) {
        const TabWebView* key = &row.tab->webView();
        auto found = rows_.find(key);
        std::unique_ptr<BrowserTabView> view;
        // A margin of 0 stands for top level. A tab going from depth 1 to 2 keeps its view, one
        // going from 1 to 0 gets a new view with the other close action.
        if (found != rows_.end() && (found->second->get_margin_start() == 0) == (row.depth == 0)) {
            view = std::move(found->second);
            view->update(row);
        } else {
            view = std::make_unique<BrowserTabView>(row, actionsFor(row));
            view->set_margin_bottom(5);
            list_.pack_start(*view, Gtk::PACK_SHRINK);
        }
        order.push_back(view.get());
        kept.emplace(key, std::move(view));
    }
    // Reused views were moved out and left null behind; what remains belongs to closed tabs or to
    // rows just replaced.
    for (auto& [key, gone] : rows_)
        if (gone)
            list_.remove(*gone);
    rows_ = std::move(kept);
    // New views were packed at the end, so they may need moving. Going upwards from 0 settles each
    // position before the next. order_ may still name destroyed rows here, so its pointers are
    // compared but never followed.
    if (order != order_)
        for (std::size_t i = 0; i < order.size(); ++i)
            list_.reorder_child(*order[i], int(i));
    order_ = std::move(order);
    observer_.observeTabs();
}

std::vector<BrowserTabView*> BrowserTabsView::rows() const {
    return order_;
}

// The list keeps ownership: the pointer holds only until a rebuild drops the row. The tab must not
// be null.
BrowserTabView* BrowserTabsView::rowFor(const BrowserTabPtr& tab) const {
    auto found = rows_.find(&tab->webView());
    return found == rows_.end() ? nullptr : found->second.get();
}

} // namespace kv::app
