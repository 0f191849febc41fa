/*
 * Runs one table of bounds and push counts through CappedLog and checks lines(), size() and last()
 * against the same expected list, so the three cannot drift apart in how they count the gap line.
 */
#include "agent/Core/CappedLog.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

TEST(CappedLog, KeepsTheFirstAndLastLinesAndCountsTheRest) {
    struct Case {
        const char* name;
        std::size_t keepFirst;
        std::size_t keepLast;
        int pushes; // lines "0", "1", ...
        std::vector<std::string> lines;
        std::vector<std::string> lastTwo;
    };
    // In "one dropped", 0 and 1 fill the head, then 2, 3 and 4 enter a tail of two, which pushes
    // out 2. In "many dropped", 1000 pushes less one kept at each end leave 998.
    const Case cases[] = {
        {"under the bound", 2, 2, 3, {"0", "1", "2"}, {"1", "2"}},
        {"exactly at the bound", 2, 2, 4, {"0", "1", "2", "3"}, {"2", "3"}},
        {"one dropped", 2, 2, 5, {"0", "1", "... 1 messages dropped ...", "3", "4"}, {"3", "4"}},
        {"many dropped",
         1,
         1,
         1000,
         {"0", "... 998 messages dropped ...", "999"},
         {"... 998 messages dropped ...", "999"}},
        {"nothing kept at the end",
         2,
         0,
         4,
         {"0", "1", "... 2 messages dropped ..."},
         {"1", "... 2 messages dropped ..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CappedLog log(c.keepFirst, c.keepLast);
        for (int i = 0; i < c.pushes; ++i)
            log.push_back(std::to_string(i));
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(log.size(), c.lines.size());
        EXPECT_EQ(log.last(2), c.lastTwo);
        // Asking for more than there is gives the whole list, gap line included.
        EXPECT_EQ(log.last(100), c.lines);
    }
}

} // namespace
} // namespace kv::agent
