#pragma once
// What the language-service client needs of a tab's conversation: the tab's conversation model answers
// which monologue is active, and its chat-item store takes new items and changes to existing ones. The
// conversation model implements it; tests use a fake.

#include "app/services/DebugOutputItem.h"

#include <functional>
#include <optional>
#include <string>

namespace kv::app {

class ChatItemStore {
public:
    virtual ~ChatItemStore() = default;

    // The id of the last item, searching from the end, that is an active monologue; absent when none.
    // Reads the published item list: main thread only.
    virtual std::optional<std::string> lastActiveMonologueID() const = 0;

    // Appends the item to the end of the tab's chat. Any thread; calls made one after another from
    // one thread take effect in that order, before any later updateItem of the same thread.
    virtual void appendChatItem(DebugOutputItem item) = 0;

    using ItemChange = std::function<void(DebugOutputItem&)>;
    // Applies the change in place to the item with that id; with no such item it changes nothing (and
    // logs "Actor failed to find item <id> for update"). Ordered like appendChatItem.
    virtual void updateItem(const std::string& id, ItemChange change) = 0;
};

} // namespace kv::app
