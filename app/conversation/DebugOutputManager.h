#pragma once
// The live chat of one tab: the item list behind one mutex, changed from any thread one operation at
// a time. The change handler runs after every change, still under the mutex and before the operation
// returns, so it must return quickly and never call the store (the conversation model's handler only
// marks the list changed and wakes its publisher).
//
// Items are copied in and out; nobody holds a reference into the list. Inside, every item is an
// immutable shared value: a change replaces the one item it touches, so a copy of the whole list
// (sharedItems, what the conversation model publishes) shares every unchanged item instead of copying
// it. Views never read the store: they follow the conversation model's published copy.

#include "app/services/DebugOutputItem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kv::app {

class DebugOutputManager {
public:
    using OnChange = std::function<void()>;
    using ItemMutation = std::function<void(DebugOutputItem&)>;
    using ListMutation = std::function<void(std::vector<DebugOutputItem>&)>;
    using SharedItems = std::vector<std::shared_ptr<const DebugOutputItem>>;

    DebugOutputManager() = default;
    DebugOutputManager(const DebugOutputManager&) = delete;
    DebugOutputManager& operator=(const DebugOutputManager&) = delete;

    // A copy of the list at this moment.
    std::vector<DebugOutputItem> items() const;
    // The list at this moment, sharing its items (which never change once shared).
    SharedItems sharedItems() const;
    // Replaces the handler; calls nothing.
    void setOnChange(OnChange onChange);

    void appendItem(DebugOutputItem item);
    void replaceItems(std::vector<DebugOutputItem> items);
    void clearItems();
    // Hides the first item with that id; false (no log, no handler call) when none has it.
    bool hideItem(const std::string& id);
    // Changes the first item with that id in place; false when none has it (logged at error level,
    // handler not called). The mutation runs under the store's mutex and must not call the store.
    bool updateItem(const std::string& id, const ItemMutation& mutation);
    // Changes the whole list in place in one step (one handler call): for callers that would
    // otherwise read the list, change their copy and write it back, losing changes made between.
    void updateItems(const ListMutation& mutation);

    // Kept for completeness; nothing changes or reads it.
    std::int64_t modificationCount() const;

private:
    void changed();
    std::shared_ptr<const DebugOutputItem>* find(const std::string& id);
    void reindex();

    mutable std::mutex mutex_;
    SharedItems items_;
    // The position of the first item with each id (ids never change once an item is stored).
    std::unordered_map<std::string, std::size_t> index_;
    std::int64_t modificationCount_ = 0;
    OnChange onChange_;
};

} // namespace kv::app
