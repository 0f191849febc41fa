/*
 * Keeps a chat in memory and logs what is done to it. Appends and updates change items_ and
 * changes_ under one lock, so the two stay in step, and then call the hook after the lock is
 * released. Seeding skips both the record and the hook, so changes() shows only what the code
 * under test did.
 */
#include "app/services/testing/FakeChatItemStore.h"

#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

namespace kv::app::testing {

std::optional<std::string> FakeChatItemStore::lastActiveMonologueID() const {
    // Counted, not refused, so a test can check afterwards where the reads were made. The counter
    // is atomic because this runs before the lock is taken.
    if (!platform::MainActor::isMainThread())
        ++offMainReads_;
    std::lock_guard lock(mutex_);
    // Searches from the newest item back, so with two active monologues the later one is returned.
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (it->type.kind == DebugOutputItemKind::monologue && it->active)
            return it->id;
    return std::nullopt;
}

void FakeChatItemStore::appendChatItem(DebugOutputItem item) {
    // The change copies the item here, before the item itself is moved into the list.
    Change change{Change::Kind::append, item.id, item, std::chrono::steady_clock::now()};
    std::function<void(const Change&)> hook;
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        changes_.push_back(change);
        // The hook is copied under the lock and called outside it: the mutex isn't recursive, so a
        // hook that calls items() would otherwise deadlock.
        hook = onChange_;
    }
    if (hook)
        hook(change);
}

void FakeChatItemStore::updateItem(const std::string& id, ItemChange apply) {
    // Starts as a miss and becomes an update only when the id is found, so an unknown id is still
    // recorded, logged and passed to the hook.
    Change change{Change::Kind::missedUpdate, id, {}, {}};
    std::function<void(const Change&)> hook;
    {
        std::lock_guard lock(mutex_);
        for (auto& item : items_)
            if (item.id == id) {
                // Runs with the lock held, so apply must not call back into this store. Only the
                // first item with the id is changed.
                apply(item);
                change.kind = Change::Kind::update;
                change.after = item;
                break;
            }
        change.at = std::chrono::steady_clock::now();
        changes_.push_back(change);
        hook = onChange_;
    }
    if (change.kind == Change::Kind::missedUpdate)
        Logger::error("Actor failed to find item " + id + " for update");
    if (hook)
        hook(change);
}

void FakeChatItemStore::seed(DebugOutputItem item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
}

std::string FakeChatItemStore::seedActiveMonologue(std::string title) {
    DebugOutputItem item;
    item.id = newDebugOutputItemID();
    item.type.kind = DebugOutputItemKind::monologue;
    item.active = true;
    item.monologueTitle = std::move(title);
    item.monologue = {"earlier thought"};
    // The id is copied first because the item is moved away on the next step.
    const std::string id = item.id;
    seed(std::move(item));
    return id;
}

std::vector<DebugOutputItem> FakeChatItemStore::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<FakeChatItemStore::Change> FakeChatItemStore::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

std::optional<DebugOutputItem> FakeChatItemStore::item(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const auto& item : items_)
        if (item.id == id)
            return item;
    return std::nullopt;
}

// An empty function turns the hook off. A change that has already copied the old hook still calls
// it.
void FakeChatItemStore::setOnChange(std::function<void(const Change&)> hook) {
    std::lock_guard lock(mutex_);
    onChange_ = std::move(hook);
}

} // namespace kv::app::testing
