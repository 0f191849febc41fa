/*
 * Tests ThreadSafeSet and ThreadSafeArray first from one thread, for their plain results and empty
 * state, and then under contention from several threads. The concurrent tests give each element a
 * known identity, so that afterwards a lost, repeated or reordered one can be told from the
 * contents alone. Scopes around the std::jthread objects make sure that workers have ended before
 * results are read.
 */
#include "app/services/ThreadSafeArray.h"
#include "app/services/ThreadSafeSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kv::app {
namespace {

constexpr int threads = 8;
constexpr int perThread = 5'000;

TEST(ThreadSafeSetTest, TakesNumbersOutOnceAndEmptyGivesNothing) {
    ThreadSafeSet set;
    EXPECT_EQ(set.popFirst(), std::nullopt);
    EXPECT_EQ(set.count(), 0u);

    set.insert(4);
    set.insert(2);
    // The second 4 changes nothing, and 2 comes out before 4 although it went in later: order is
    // by value.
    set.insert(4);
    EXPECT_EQ(set.count(), 2u);
    EXPECT_EQ(set.popFirst(), 2);
    EXPECT_EQ(set.popFirst(), 4);
    EXPECT_EQ(set.popFirst(), std::nullopt);

    set.insert(9);
    set.removeAll();
    EXPECT_FALSE(set.contains(9));
    EXPECT_EQ(set.popFirst(), std::nullopt);
}

TEST(ThreadSafeSetTest, ConcurrentInsertsAndTakesLoseAndRepeatNothing) {
    ThreadSafeSet set;
    // Sized before the threads start and indexed by thread, so each worker appends only to its own
    // list and needs no lock.
    std::vector<std::vector<int>> taken(threads);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([t, &set, &taken] {
                for (int i = 0; i < perThread; ++i) {
                    // Gives each thread its own range: thread 2 inserts 10000 to 14999, and
                    // together they cover 0 to 39999 once.
                    set.insert(t * perThread + i);
                    if (i % 2 == 1)
                        if (auto number = set.popFirst())
                            taken[t].push_back(*number);
                }
            });
    }
    std::vector<int> all;
    for (const auto& numbers : taken)
        all.insert(all.end(), numbers.begin(), numbers.end());
    // The workers take at most one number for every two inserted, so at least half are still here
    // to be drained.
    while (auto number = set.popFirst())
        all.push_back(*number);
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), std::size_t(threads * perThread));
    // After sorting, a lost or repeated number would show as a value that differs from its index.
    for (int i = 0; i < threads * perThread; ++i)
        ASSERT_EQ(all[i], i);
}

TEST(ThreadSafeArrayTest, EmptyHasNoLastAndCountsNothing) {
    ThreadSafeArray<std::string> array;
    EXPECT_EQ(array.count(), 0u);
    EXPECT_EQ(array.last(), std::nullopt);
    EXPECT_TRUE(array.elements().empty());
    array.append("a");
    array.append("b");
    EXPECT_EQ(array.last(), "b");
    EXPECT_EQ(array.elements(), (std::vector<std::string>{"a", "b"}));
    array.removeAll();
    EXPECT_EQ(array.count(), 0u);
}

TEST(ThreadSafeArrayTest, ConcurrentAppendsKeepEveryElementAndEachWritersOrder) {
    struct Entry {
        int writer;
        int sequence;
    };
    ThreadSafeArray<Entry> array;
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};
    {
        std::jthread reader([&] {
            while (writing) {
                const auto count = array.count();
                const auto last = array.last();
                const auto copy = array.elements();
                // While the reader runs the list only grows, so a later copy can't be shorter than
                // an earlier count, nor can last be empty after a count above zero.
                if (copy.size() < count || (count > 0 && !last))
                    ++badReads;
            }
        });
        {
            // Leaving the inner block joins the writers. Only then is the flag cleared, which must
            // happen before the outer block joins the reader, or that join would wait forever.
            std::vector<std::jthread> writers;
            for (int t = 0; t < threads; ++t)
                writers.emplace_back([t, &array] {
                    for (int i = 0; i < perThread; ++i)
                        array.append({t, i});
                });
        }
        writing = false;
    }
    EXPECT_EQ(badReads, 0);
    const auto elements = array.elements();
    ASSERT_EQ(elements.size(), std::size_t(threads * perThread));
    std::map<int, int> next;
    for (const auto& entry : elements) {
        // A missing map entry starts at 0. Writers may interleave freely, but each one's numbers
        // must run 0, 1, 2 and so on.
        ASSERT_EQ(entry.sequence, next[entry.writer]) << "writer " << entry.writer;
        ++next[entry.writer];
    }
}

} // namespace
} // namespace kv::app
