/*
 * Feeds one table through both decoders, so each row shows side by side what the strict one
 * refuses and the lenient one keeps.
 */
#include "platform/core/PercentDecoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv::platform {
namespace {

struct Case {
    std::string text;
    std::optional<std::string> strict;
    std::string lenient;
};

TEST(PercentDecodingTest, EscapesBecomeBytesAndMalformedOnesAreRefusedOrKept) {
    // In "%%41" the first "%" is followed by "%4", so it stays, and decoding resumes at the very
    // next character, which gives "%A".
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"a%20b", "a b", "a b"},
        {"%41%62%7e%7E", "Ab~~", "Ab~~"},
        {"%e2%82%ac", "\xe2\x82\xac", "\xe2\x82\xac"},
        {"a+b", "a+b", "a+b"},
        {"", "", ""},
        {"%", std::nullopt, "%"},
        {"a%2", std::nullopt, "a%2"},
        {"%zz", std::nullopt, "%zz"},
        {"100%", std::nullopt, "100%"},
        {"%%41", std::nullopt, "%A"},
        {"a%00b", std::nullopt, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentDecoded(c.text), c.strict) << c.text;
        EXPECT_EQ(percentDecodedLeniently(c.text), c.lenient) << c.text;
    }
}

} // namespace
} // namespace kv::platform
