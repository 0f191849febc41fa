#include "platform/core/Graphemes.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(Graphemes, ClustersCountsAndPrefixes) {
    struct Case {
        std::string text;
        std::vector<std::string> clusters;
    };
    const Case cases[] = {
        {"", {}},
        {"ab", {"a", "b"}},
        {"e\u0301x", {"e\u0301", "x"}},                           // combining accent stays with its letter
        {"\U0001F44D\U0001F3FDa", {"\U0001F44D\U0001F3FD", "a"}}, // emoji with skin tone
        {"a\r\nb", {"a", "\r\n", "b"}},
        {"a\xff", {"a", "\xff"}}, // not UTF-8: one byte each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeClusters(c.text), c.clusters) << c.text;
        EXPECT_EQ(graphemeCount(c.text), c.clusters.size()) << c.text;
    }
    EXPECT_EQ(graphemePrefix("e\u0301xyz", 2), "e\u0301x");
    EXPECT_EQ(graphemePrefix("ab", 5), "ab");
    EXPECT_EQ(graphemePrefix("ab", 0), "");
}

} // namespace
} // namespace kv::platform
