/*
 * Brings the list box in step with a published vector of items in three passes: build or update
 * rows, drop those no longer wanted, then move rows to their places. rows_ owns the widgets by id
 * and order_ remembers the ids last laid out, so a publication that changes only contents moves
 * nothing.
 */
#include "app/chat/ChatRowList.h"

#include <set>

namespace kv::app {

ListBoxRowList::ListBoxRowList(ChatServices& services,
                               std::function<void(const std::string&)> recommendationCallback)
    : services_(services), recommendationCallback_(std::move(recommendationCallback)) {
    list_.set_selection_mode(Gtk::SELECTION_NONE);
    list_.get_style_context()->add_class("kv-chat-list");
    list_.get_accessible()->set_name("Chat");
}

MessageView* ListBoxRowList::rowFor(const std::string& id) {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second.view.get();
}

void ListBoxRowList::setItems(const ChatItems& items) {
    std::vector<std::string> order;
    std::set<std::string> wanted;
    for (const auto& item : items) {
        // Only shown items enter wanted, so an item that turns hidden loses its row in the removal
        // pass; of two shown items with one id the first wins.
        if (!item || item->hidden || !wanted.insert(item->id).second)
            continue;
        order.push_back(item->id);
        auto found = rows_.find(item->id);
        if (found == rows_.end()) {
            Row row{std::make_unique<Gtk::ListBoxRow>(),
                    std::make_unique<MessageView>(services_, *item, recommendationCallback_), item};
            row.row->set_activatable(false);
            row.row->set_selectable(false);
            row.row->add(*row.view);
            row.row->show_all();
            rows_.emplace(item->id, std::move(row));
        } else if (found->second.item != item) {
            // A publication shares unchanged items: a new pointer means the item changed.
            found->second.item = item;
            found->second.view->update(*item);
        }
    }
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        list_.remove(*it->second.row);
        it = rows_.erase(it);
    }
    if (order == order_)
        return;
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto& row = *rows_.at(order[i]).row;
        // Going from A B C to C A B moves only C: once it sits at 0, A and B already have indexes
        // 1 and 2. A row taken out survives because rows_ owns it.
        if (row.get_parent() && row.get_index() == int(i))
            continue;
        if (row.get_parent())
            list_.remove(row);
        list_.insert(row, int(i));
    }
    order_ = std::move(order);
}

} // namespace kv::app
