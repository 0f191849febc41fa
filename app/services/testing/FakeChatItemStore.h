#pragma once
// A tab's chat for tests: keeps the items, records every change in order with the item as it stood
// afterwards, and counts reads of the active monologue made off the main thread.

#include "app/services/ChatItemStore.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace kv::app::testing {

class FakeChatItemStore final : public ChatItemStore {
public:
    struct Change {
        enum class Kind { append, update, missedUpdate };
        Kind kind;
        std::string id;
        DebugOutputItem after; // the item after the change (empty for a missed update)
        std::chrono::steady_clock::time_point at;
    };

    std::optional<std::string> lastActiveMonologueID() const override;
    void appendChatItem(DebugOutputItem item) override;
    void updateItem(const std::string& id, ItemChange change) override;

    // Adds an item directly (the test's own setting of the scene).
    void seed(DebugOutputItem item);
    // An active monologue item with one entry; returns its id.
    std::string seedActiveMonologue(std::string title = "Monologue");

    std::vector<DebugOutputItem> items() const;
    std::vector<Change> changes() const;
    std::optional<DebugOutputItem> item(const std::string& id) const;
    int offMainReads() const { return offMainReads_.load(); }

    // Runs after every change, on the thread that made it.
    void setOnChange(std::function<void(const Change&)> hook);

private:
    mutable std::mutex mutex_;
    std::vector<DebugOutputItem> items_;
    std::vector<Change> changes_;
    std::function<void(const Change&)> onChange_;
    mutable std::atomic<int> offMainReads_{0};
};

} // namespace kv::app::testing
