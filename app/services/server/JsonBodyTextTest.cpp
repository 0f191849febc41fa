/*
 * Holds the JSON writer to the library's own output. For valid text the two must match byte for
 * byte; for ill-formed UTF-8 the written bytes are checked against literals, and the parsed result
 * against the library's replacing dump.
 */
#include "app/services/server/JsonBodyText.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::app {
namespace {

using nlohmann::ordered_json;

TEST(JsonBodyText, EqualsTheLibraryDumpForValidText) {
    struct Case {
        const char* name;
        ordered_json value;
    };
    std::string controls;
    for (int c = 0; c < 0x20; ++c)
        controls.push_back(char(c));
    const Case cases[] = {
        {"empty object", ordered_json::object()},
        {"empty array", ordered_json::array()},
        {"scalars",
         ordered_json{{"n", 42}, {"x", 1.5}, {"neg", -7}, {"t", true}, {"f", false}, {"z", nullptr}}},
        {"key order kept", ordered_json{{"b", 1}, {"a", 2}, {"c", 3}}},
        {"quotes and backslashes", ordered_json{{"q", "say \"hi\" \\ there /"}}},
        {"every control character", ordered_json{{"c", controls}}},
        {"delete character", ordered_json{{"d", "a\x7f"
                                                "b"}}},
        {"accents and emoji", ordered_json{{"e", "Caf\xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}}},
        {"non-ASCII key", ordered_json{{"cl\xC3\xA9", "v"}}},
        {"nested", ordered_json{{"a", {1, "two", {{"three", {3.25, nullptr}}}}}}},
        {"long base-64 text", ordered_json{{"image_base64", {std::string(100000, 'A') + "+/=="}}}},
        {"large and small numbers",
         ordered_json{{"big", 9007199254740993LL}, {"tiny", 1e-300}, {"u", 18446744073709551615ULL}}},
    };
    // dump() in its default strict mode throws on ill-formed UTF-8, so rows added to this table
    // must hold valid text; broken text belongs in the next test.
    for (const auto& c : cases)
        EXPECT_EQ(jsonBodyText(c.value), c.value.dump()) << c.name;
}

TEST(JsonBodyText, RepairsTextThatIsNotUtf8) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected; // the JSON string as written
    };
    // \xEF\xBF\xBD is U+FFFD in UTF-8. The two bytes \xE2\x82 begin one three-byte character and
    // so yield one replacement, not two. Literals are split where a following "b" would be read as
    // part of the hex escape.
    const Case cases[] = {
        {"lone continuation byte",
         "a\x80"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"truncated sequence before ASCII", "x\xC3y", "\"x\xEF\xBF\xBDy\""},
        {"truncated sequence at the end", "x\xE2\x82", "\"x\xEF\xBF\xBD\""},
        {"valid around an invalid byte", "\xC3\xA9\xFF\xC3\xA9", "\"\xC3\xA9\xEF\xBF\xBD\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        // Makes the value a JSON string at the top level, so the expected text is just the quoted
        // string.
        const ordered_json value = c.text;
        const std::string text = jsonBodyText(value);
        EXPECT_EQ(text, c.expected) << c.name;
        // The result parses, and as the library's replacing dump would read.
        EXPECT_EQ(ordered_json::parse(text),
                  ordered_json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
            << c.name;
    }
}

} // namespace
} // namespace kv::app
