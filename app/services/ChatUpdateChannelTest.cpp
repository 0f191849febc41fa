/*
 * Sends changes through a channel into a fake store that records what it receives, then compares
 * the record with what was sent. Delays in the store's change callback make changes queue up, so
 * lost, reordered or undelivered ones would show.
 */
#include "app/services/ChatUpdateChannel.h"

#include "app/services/testing/FakeChatItemStore.h"

#include <gtest/gtest.h>

#include <thread>

namespace kv::app {
namespace {

using testing::FakeChatItemStore;
using Change = FakeChatItemStore::Change;

TEST(ChatUpdateChannel, DeliversEverythingInTheOrderSentBeforeItGoes) {
    struct Case {
        const char* name;
        std::chrono::microseconds storeDelay; // a slow store lets changes pile up in the channel
        int items;
        int updatesPerItem;
    };
    const Case cases[] = {
        {"fast store", std::chrono::microseconds(0), 20, 50},
        {"slow store", std::chrono::microseconds(200), 5, 40},
    };
    for (const auto& c : cases) {
        FakeChatItemStore store;
        store.setOnChange([&](const Change&) { std::this_thread::sleep_for(c.storeDelay); });
        // The expected record, one entry per change, with the item's whole message as it should
        // stand after that change.
        std::vector<std::pair<std::string, std::string>> sent; // id, message after
        {
            ChatUpdateChannel channel(store);
            for (int i = 0; i < c.items; ++i) {
                DebugOutputItem item;
                item.id = "item-" + std::to_string(i);
                channel.append(item);
                sent.emplace_back(item.id, "");
                std::string message;
                for (int u = 0; u < c.updatesPerItem; ++u) {
                    const std::string piece = std::to_string(u) + ",";
                    // Messages grow piece by piece: "0," after the first update, "0,1," after the
                    // second. A swapped or dropped update therefore shows up in the text.
                    message += piece;
                    channel.update(item.id, [piece](DebugOutputItem& it) { it.message += piece; });
                    sent.emplace_back(item.id, message);
                }
            }
        } // the channel waits for its deliveries here
        const auto changes = store.changes();
        // One append plus its updates per item: 20 * 51 = 1020 changes for the fast store, 5 * 41
        // = 205 for the slow one. Equal sizes also keep the index into sent in range below.
        ASSERT_EQ(changes.size(), sent.size()) << c.name;
        for (std::size_t i = 0; i < changes.size(); ++i) {
            // A missed update would mean that it overtook the append of its item.
            EXPECT_NE(changes[i].kind, Change::Kind::missedUpdate) << c.name << " at " << i;
            EXPECT_EQ(changes[i].id, sent[i].first) << c.name << " at " << i;
            EXPECT_EQ(changes[i].after.message, sent[i].second) << c.name << " at " << i;
        }
    }
}

TEST(ChatUpdateChannel, FlushWaitsForWhatWasSent) {
    FakeChatItemStore store;
    // Eleven changes at 1 ms or more each leave time for a flush that returns too early to be
    // caught with fewer than ten dots.
    store.setOnChange([](const Change&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    ChatUpdateChannel channel(store);
    DebugOutputItem item;
    item.id = "x";
    channel.append(item);
    for (int i = 0; i < 10; ++i)
        channel.update("x", [](DebugOutputItem& it) { it.message += "."; });
    channel.flush();
    EXPECT_EQ(store.item("x")->message, "..........");
    // The fake records an update for an unknown id as well, so it becomes the last change.
    channel.update("missing", [](DebugOutputItem&) {});
    channel.flush();
    EXPECT_EQ(store.changes().back().kind, Change::Kind::missedUpdate);
}

} // namespace
} // namespace kv::app
