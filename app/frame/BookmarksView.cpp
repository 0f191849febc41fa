#include "app/frame/BookmarksView.h"

#include <glibmm/main.h>

namespace kv::app {

namespace {

// A button's work as a main-loop task of its own: it switches the side panel, which takes this
// list, its row and the button away, so it must not run inside the button's click.
std::function<void()> later(const std::function<void(const SavedAction&)>& work, const SavedAction& action) {
    return [work, action] {
        if (work)
            Glib::signal_idle().connect_once([work, action] { work(action); });
    };
}

} // namespace

BookmarksView::BookmarksView(BookmarkManager& bookmarks, BookmarksViewServices services)
    : bookmarks_(bookmarks), services_(std::move(services)) {
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    list_.set_selection_mode(Gtk::SELECTION_NONE);
    list_.set_margin_bottom(6);
    add(list_);
    matched_ =
        bookmarks_.matchedActions.changed().connect([this](const SavedActionList& list) { rebuild(list); });
    rebuild(bookmarks_.matchedActions.get());
    show_all();
}

BookmarksView::~BookmarksView() {
    *alive_ = false;
    matched_.disconnect();
    for (auto* child : list_.get_children())
        list_.remove(*child);
}

void BookmarksView::rebuild(const SavedActionList& matched) {
    for (auto* child : list_.get_children())
        list_.remove(*child);
    std::map<std::string, std::unique_ptr<BookmarksRowView>> kept;
    order_.clear();
    const bool showCode = services_.showsCode && services_.showsCode();
    for (const auto& entry : matched) {
        const auto& id = entry->action.id;
        if (kept.count(id))
            continue;
        auto found = rows_.find(id);
        std::unique_ptr<BookmarksRowView> row;
        if (found != rows_.end() && found->second->entry() == entry)
            row = std::move(found->second);
        else
            row = std::make_unique<BookmarksRowView>(
                entry, BookmarksRowActions{
                           .onReplay = later(services_.replay, entry->action),
                           .onRetry = later(services_.retry, entry->action),
                           .onRate = [this, action = entry->action](int rating) { rate(action, rating); },
                           .showCode = showCode,
                           .clock = services_.clock});
        list_.append(*row);
        order_.push_back(id);
        kept[id] = std::move(row);
    }
    // Rows left out go only after GTK has let go of them.
    rows_ = std::move(kept);
    list_.show_all();
}

void BookmarksView::rate(const SavedAction& action, int rating) {
    auto body = action.toDictionary();
    body["new_rating"] = rating;
    if (services_.postRating)
        services_.postRating(std::move(body));
    // Not from inside the picker's own report: the change rebuilds the row that holds the picker.
    Glib::signal_idle().connect_once([this, alive = alive_, id = action.id, rating] {
        if (*alive)
            bookmarks_.setRating(id, rating);
    });
}

std::vector<BookmarksRowView*> BookmarksView::rows() const {
    std::vector<BookmarksRowView*> out;
    for (const auto& id : order_)
        out.push_back(rows_.at(id).get());
    return out;
}

BookmarksRowView* BookmarksView::row(const std::string& id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second.get();
}

} // namespace kv::app
