#include "app/conversation/DebugOutputManager.h"

#include "app/services/Logger.h"

namespace kv::app {

std::vector<DebugOutputItem> DebugOutputManager::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void DebugOutputManager::setOnChange(OnChange onChange) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(onChange);
}

void DebugOutputManager::appendItem(DebugOutputItem item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    changed();
}

void DebugOutputManager::replaceItems(std::vector<DebugOutputItem> items) {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    changed();
}

void DebugOutputManager::clearItems() {
    std::lock_guard lock(mutex_);
    items_.clear();
    changed();
}

bool DebugOutputManager::hideItem(const std::string& id) {
    std::lock_guard lock(mutex_);
    DebugOutputItem* item = find(id);
    if (!item)
        return false;
    item->hidden = true;
    changed();
    return true;
}

bool DebugOutputManager::updateItem(const std::string& id, const ItemMutation& mutation) {
    std::lock_guard lock(mutex_);
    DebugOutputItem* item = find(id);
    if (!item) {
        Logger::error("Actor failed to find item " + id + " for update");
        return false;
    }
    mutation(*item);
    changed();
    return true;
}

void DebugOutputManager::updateItems(const ListMutation& mutation) {
    std::lock_guard lock(mutex_);
    mutation(items_);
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

DebugOutputItem* DebugOutputManager::find(const std::string& id) {
    for (auto& item : items_)
        if (item.id == id)
            return &item;
    return nullptr;
}

} // namespace kv::app
