/*
 * Tests the prefetching store over a memory store that counts reads and notes the reading thread.
 * Those two records tell a value read ahead from one fetched on demand, which the returned text
 * alone could not show.
 */
#include "platform/secrets/PrefetchedSecretStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace kv::platform {
namespace {

// A memory store that counts its reads and says on which thread the last one ran.
class CountingStore final : public SecretStore {
public:
    std::expected<void, SecretError> write(const std::string& account, const std::string& secret) override {
        return memory.store(account, secret);
    }
    std::expected<std::optional<std::string>, SecretError> read(const std::string& account) override {
        // Counts reads that find nothing too, so an absent account shows up in the totals.
        ++reads;
        lastReader = std::this_thread::get_id();
        return memory.lookup(account);
    }
    std::expected<bool, SecretError> clear(const std::string& account) override {
        return memory.clear(account);
    }

    MemorySecretStore memory;
    std::atomic<int> reads{0};
    // Atomic because the queue's thread writes it while the test's thread reads it.
    std::atomic<std::thread::id> lastReader;
};

// A failed read and an absent secret both return nullopt; the expectation inside is what tells
// them apart.
std::optional<std::string> read(SecretStore& store, const std::string& account) {
    auto value = store.lookup(account);
    EXPECT_TRUE(value) << "reading " << account;
    return value ? *value : std::nullopt;
}

TEST(PrefetchedSecretStore, TheFirstLookupTakesTheReadAheadOnAnotherThreadAndLaterOnesReadAgain) {
    CountingStore behind;
    // Stored before the prefetching store is made, since its constructor starts the reads at once.
    ASSERT_TRUE(behind.store("key", "before"));
    PrefetchedSecretStore store(behind, {"key", "absent"});

    EXPECT_EQ(read(store, "key"), "before");
    EXPECT_NE(behind.lastReader.load(), std::this_thread::get_id()) << "the first read ran on the queue";
    EXPECT_EQ(read(store, "absent"), std::nullopt);
    // One read ahead for each of the two accounts; the two lookups added none of their own.
    EXPECT_EQ(behind.reads.load(), 2);

    // A change made behind this object is seen by every later lookup.
    ASSERT_TRUE(behind.store("key", "after"));
    EXPECT_EQ(read(store, "key"), "after");
    EXPECT_EQ(read(store, "other"), std::nullopt);
    // Two more than before: "key" again, its future being used up, and "other", which was never
    // prefetched.
    EXPECT_EQ(behind.reads.load(), 4);
}

TEST(PrefetchedSecretStore, StoringOrClearingDropsWhatWasReadAhead) {
    struct Case {
        const char* name;
        bool clear;
        std::optional<std::string> expected;
    };
    // The flag picks the change to make: a store must leave the new text, a clear must leave
    // nothing.
    for (const Case& c : {Case{"stored", false, "new"}, Case{"cleared", true, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        CountingStore behind;
        ASSERT_TRUE(behind.store("key", "old"));
        PrefetchedSecretStore store(behind, {"key"});
        // The read ahead may run before or after this change, as the test does not order them. The
        // expectation holds either way, because its future is dropped and the lookup below reads
        // afresh.
        if (c.clear)
            EXPECT_EQ(store.clear("key").value_or(false), true);
        else
            EXPECT_TRUE(store.store("key", "new"));
        EXPECT_EQ(read(store, "key"), c.expected) << "never the value read before the change";
    }
}

} // namespace
} // namespace kv::platform
