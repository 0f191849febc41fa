/*
 * Stacks the slot for the task field above a scrolled list of the other tabs and rebuilds that
 * list from scratch on each change. The observer calls rebuild(), which drops the old rows, sizes
 * the list, makes new rows and then calls observeTabs() again. A click goes from the row to
 * selectTab on the browser.
 */
#include "app/navigation/QuickJumpView.h"

#include "app/navigation/NavigationStyle.h"

namespace kv::app {

QuickJumpView::QuickJumpView(std::shared_ptr<Browser> browser, BrowserTabPtr tab,
                             WindowVariables& windowVariables)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20), browser_(browser), tab_(std::move(tab)),
      windowVariables_(windowVariables), fieldSlot_(Gtk::ORIENTATION_VERTICAL),
      list_(Gtk::ORIENTATION_VERTICAL), observer_(browser, [this] { rebuild(); }) {
    installNavigationStyle();
    get_style_context()->add_class("kv-quick-jump");
    fieldSlot_.get_style_context()->add_class("kv-quick-jump-field");
    set_border_width(13);
    fieldSlot_.set_border_width(13);
    pack_start(fieldSlot_, Gtk::PACK_SHRINK);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_shadow_type(Gtk::SHADOW_NONE);
    scroller_.add(list_);
    // Keeps a show_all() on the box or its window from revealing a list that rebuild() has hidden.
    scroller_.set_no_show_all(true);
    pack_start(scroller_, Gtk::PACK_SHRINK);
    list_.get_accessible()->set_name("Other tabs");
    show_all();
    rebuild();
}

void QuickJumpView::rebuild() {
    // Destroying the row widgets also takes them out of list_, so it is empty before new ones are
    // packed.
    rows_.clear();
    const auto height = quickJumpListHeight(browser_->topLevelBrowserTabs.get().size());
    scroller_.set_visible(height.has_value());
    if (height) {
        scroller_.set_size_request(-1, *height);
        for (const auto& row : quickJumpRows(*browser_, *tab_)) {
            // The row's callback holds the tab weakly, so the list keeps no closed tab alive and a
            // click on its row does nothing.
            std::weak_ptr<BrowserTab> weak = row.tab;
            rows_.push_back(std::make_unique<QuickJumpBrowserTabView>(row, [this, weak] {
                if (auto tab = weak.lock())
                    browser_->selectTab(tab);
            }));
            list_.pack_start(*rows_.back(), Gtk::PACK_SHRINK);
        }
        // Needed because show_all() skips the scroller and everything inside it.
        list_.show();
    }
    observer_.observeTabs();
}

std::vector<QuickJumpBrowserTabView*> QuickJumpView::rows() const {
    std::vector<QuickJumpBrowserTabView*> shown;
    for (const auto& row : rows_)
        shown.push_back(row.get());
    return shown;
}

// A hidden scroller keeps its last request, such as 65 after going from two tabs to one, hence the
// visibility check.
int QuickJumpView::listHeight() const {
    int width = 0;
    int height = 0;
    scroller_.get_size_request(width, height);
    return scroller_.get_visible() ? height : 0;
}

} // namespace kv::app
