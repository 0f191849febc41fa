/*
 * Keeps the item list in step with index_, a map from id to position that spares hideItem and
 * updateItem a search. The public operations take mutex_ and then use find, reindex and changed,
 * which take no lock themselves and need it held. A change to one item is made on a copy whose
 * pointer then replaces the old one, so lists handed out by sharedItems keep showing the earlier
 * state.
 */
#include "app/conversation/DebugOutputManager.h"

#include "app/services/Logger.h"

namespace kv::app {

namespace {

DebugOutputManager::SharedItems share(std::vector<DebugOutputItem> items) {
    DebugOutputManager::SharedItems shared;
    shared.reserve(items.size());
    for (auto& item : items)
        shared.push_back(std::make_shared<const DebugOutputItem>(std::move(item)));
    return shared;
}

} // namespace

std::vector<DebugOutputItem> DebugOutputManager::items() const {
    std::lock_guard lock(mutex_);
    std::vector<DebugOutputItem> out;
    out.reserve(items_.size());
    for (const auto& item : items_)
        out.push_back(*item);
    return out;
}

DebugOutputManager::SharedItems DebugOutputManager::sharedItems() const {
    std::lock_guard lock(mutex_);
    return items_;
}

// Waits for a running handler, because changed calls it under the same mutex; once this returns,
// the old handler will not run again.
void DebugOutputManager::setOnChange(OnChange onChange) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(onChange);
}

void DebugOutputManager::appendItem(DebugOutputItem item) {
    auto shared = std::make_shared<const DebugOutputItem>(std::move(item));
    std::lock_guard lock(mutex_);
    // items_.size() is the new item's position only before the push_back. emplace leaves an
    // existing entry alone, so two items with id A leave A at 0 and lookups find the first.
    index_.emplace(shared->id, items_.size());
    items_.push_back(std::move(shared));
    changed();
}

void DebugOutputManager::replaceItems(std::vector<DebugOutputItem> items) {
    // Building the shared items before locking keeps these allocations out of the time other
    // threads wait.
    auto shared = share(std::move(items));
    std::lock_guard lock(mutex_);
    items_ = std::move(shared);
    reindex();
    changed();
}

void DebugOutputManager::clearItems() {
    std::lock_guard lock(mutex_);
    items_.clear();
    index_.clear();
    changed();
}

bool DebugOutputManager::hideItem(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto* slot = find(id);
    if (!slot)
        return false;
    auto changedItem = std::make_shared<DebugOutputItem>(**slot);
    changedItem->hidden = true;
    *slot = std::move(changedItem);
    changed();
    return true;
}

bool DebugOutputManager::updateItem(const std::string& id, const ItemMutation& mutation) {
    std::lock_guard lock(mutex_);
    auto* slot = find(id);
    if (!slot) {
        Logger::error("Actor failed to find item " + id + " for update");
        return false;
    }
    auto changedItem = std::make_shared<DebugOutputItem>(**slot);
    mutation(*changedItem);
    changedItem->id = id; // an item keeps its identity whatever the mutation did
    *slot = std::move(changedItem);
    changed();
    return true;
}

void DebugOutputManager::updateItems(const ListMutation& mutation) {
    std::lock_guard lock(mutex_);
    std::vector<DebugOutputItem> items;
    items.reserve(items_.size());
    for (const auto& item : items_)
        items.push_back(*item);
    // Works on a plain copy, so if the mutation throws, items_ and index_ stay as they were.
    mutation(items);
    items_ = share(std::move(items));
    // The mutation may have added, removed or reordered items, so the old positions no longer
    // hold.
    reindex();
    changed();
}

std::int64_t DebugOutputManager::modificationCount() const {
    std::lock_guard lock(mutex_);
    return modificationCount_;
}

void DebugOutputManager::changed() {
    if (onChange_)
        onChange_();
}

// The result points into items_: use it only under the mutex and before the vector changes size.
std::shared_ptr<const DebugOutputItem>* DebugOutputManager::find(const std::string& id) {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &items_[it->second];
}

void DebugOutputManager::reindex() {
    index_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i)
        index_.emplace(items_[i]->id, i);
}

} // namespace kv::app
