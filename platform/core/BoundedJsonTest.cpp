// The bounded reader builds the same value as the library's own parser, whatever the shape: nested
// containers, repeated keys (the last wins), escapes and long strings, with and without a memory
// spender.

#include "platform/core/BoundedJson.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(BoundedJsonTest, BuildsTheValueTheLibraryParserBuilds) {
    const std::string longText = "\"" + std::string(200000, 'x') + "\"";
    const std::string texts[] = {
        "null",
        "true",
        "-12",
        "18446744073709551615",
        "2.5e3",
        "\"caf\\u00e9 \\\"quoted\\\"\"",
        "[]",
        "{}",
        "[[1,[2,[3,{}]]],{\"a\":[{\"b\":[]},{\"c\":{\"d\":null}}]},\"end\"]",
        "{\"k\":1,\"k\":2,\"n\":{\"k\":[1],\"k\":[2,3]}}",
        "{\"image\":" + longText + ",\"list\":[" + longText + "," + longText + "]}",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        const auto expected = nlohmann::json::parse(text);
        std::size_t spent = 0;
        const JsonLimits counted{.maxDepth = defaultMaxJsonDepth, .spend = [&](std::size_t bytes) {
                                     spent += bytes;
                                     return true;
                                 }};
        for (const auto& parsed : {parseBoundedJson(text), parseBoundedJson(text, counted)}) {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, expected);
        }
        // The strings' bytes are counted once each.
        if (text.size() > 200000)
            EXPECT_GE(spent, 3 * 200000u);
    }
}

} // namespace
} // namespace kv::platform
