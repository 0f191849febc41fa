/*
 * Ties validity, repaired text and tail length together for each input in one table.
 */
#include "platform/core/Utf8.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(Utf8, ValidityRepairAndIncompleteTail) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string repaired;
        std::size_t tail;
    };
    const std::string r = "\xEF\xBF\xBD";
    // The surrogate row gets three replacements because ED allows no second byte above 9F, so each
    // byte fails alone; the four-byte prefix gets one for its three bytes. "\xC3" stands apart
    // from "a", which the hex escape would otherwise take in as a digit.
    const Case cases[] = {
        {"ascii", "abc", true, "abc", 0},
        {"two-byte", "\xC3\xA9", true, "\xC3\xA9", 0},
        {"lone lead at end", "a\xC3", false, "a" + r, 1},
        {"three-byte prefix", "\xE2\x96", false, r, 2},
        {"lead then ascii",
         "\xC3"
         "a",
         false, r + "a", 0},
        {"stray continuation", "\xA9z", false, r + "z", 0},
        {"overlong", "\xC0\xAF", false, r + r, 0},
        {"surrogate", "\xED\xA0\x80", false, r + r + r, 0},
        {"four-byte prefix", "x\xF0\x9F\x98", false, "x" + r, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::isValid(c.bytes), c.valid) << c.name;
        EXPECT_EQ(utf8::repaired(c.bytes), c.repaired) << c.name;
        EXPECT_EQ(utf8::incompleteTail(c.bytes), c.tail) << c.name;
    }
}

} // namespace
} // namespace kv::platform
