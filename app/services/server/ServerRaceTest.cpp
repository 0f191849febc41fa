/*
 * Checks how a race picks its winner and that a retry budget holds its limit when many threads
 * draw on it at once.
 */
#include "app/services/server/ServerRace.h"

#include "app/services/server/RetryBudget.h"

#include <gtest/gtest.h>

#include <thread>

namespace kv::app {
namespace {

TEST(ServerRace, Winner) {
    struct Case {
        const char* name;
        std::vector<ServerRace::Result> finishOrder;
        std::string winner;
    };
    const std::vector<std::string> endpoints = {"https://a", "https://b", "https://c"};
    const Case cases[] = {
        {"fastest wins", {{"https://b", 0.12}, {"https://c", 0.13}, {"https://a", 0.30}}, "https://b"},
        {"tie goes to the first finisher",
         {{"https://c", 0.12}, {"https://b", 0.12}, {"https://a", 0.30}},
         "https://c"},
        {"failures pass over",
         {{"https://b", std::nullopt}, {"https://c", 0.5}, {"https://a", std::nullopt}},
         "https://c"},
        {"all failed: first endpoint",
         {{"https://c", std::nullopt}, {"https://b", std::nullopt}, {"https://a", std::nullopt}},
         "https://a"},
    };
    // Results are fed from one thread in the listed order, so the order is fixed; in the tie case
    // c and b both report 0.12 and c, fed first, must win over b although b comes earlier in the
    // endpoint list.
    for (const auto& c : cases) {
        ServerRace race;
        for (const auto& [endpoint, latency] : c.finishOrder)
            race.finished(endpoint, latency);
        EXPECT_EQ(race.winner(endpoints), c.winner) << c.name;
    }
}

TEST(RetryBudget, ConcurrentRequestsNeverSpendMoreThanTheLimit) {
    RetryBudget budget(3);
    std::atomic<int> granted{0};
    {
        // A jthread joins in its destructor, so leaving this scope ends all 16 threads before the
        // totals are read. Together they make 16000 attempts for 3 grants.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 16; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 1000; ++i)
                    if (budget.tryTake())
                        ++granted;
            });
    }
    EXPECT_EQ(granted.load(), 3);
    EXPECT_EQ(budget.spent(), 3);
    EXPECT_FALSE(budget.tryTake());
}

} // namespace
} // namespace kv::app
