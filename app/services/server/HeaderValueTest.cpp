/*
 * Runs the header-value and path-segment encoders and the HTTP date parser against tables of
 * literal inputs and expected results. The rows share no state, and EXPECT checks let the rest of
 * a table run after a failure, which prints the row's name or input.
 */
#include "app/services/server/HeaderValue.h"

#include "app/services/server/HTTPDate.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(HeaderValue, SanitizedForAHeader) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // The length 8 keeps the NUL and the "d" after it in the text, where a plain literal would end
    // at the NUL. The literal is split after \x7f because "c" is a hex digit and would join the
    // escape.
    const Case cases[] = {
        {"plain", "https://example.test/a?b=1", "https://example.test/a?b=1"},
        {"header injection", "title\r\nX-Evil: 1", "titleX-Evil: 1"},
        {"controls dropped",
         std::string("a\tb\x01\x7f"
                     "c\0d",
                     8),
         "abcd"},
        {"non-ASCII encoded", "caf\xC3\xA9", "caf%C3%A9"},
        {"percent encoded", "100%", "100%25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizedHeaderValue(c.text), c.expected) << c.name;
}

TEST(HeaderValue, CappedWithoutCuttingAnEscape) {
    const std::string ascii = sanitizedHeaderValue(std::string(20000, 'a'));
    EXPECT_EQ(ascii.size(), maxHeaderValueBytes);
    std::string accents;
    for (int i = 0; i < 5000; ++i)
        accents += "\xC3\xA9";
    // Each accent becomes six bytes, "%C3%A9". After the "x", 2730 escapes end at byte 8191 and
    // one more would reach 8194, past the cap of 8192. So the size less one divides by three, and
    // "%A9" at the end shows a whole character.
    const std::string encoded = sanitizedHeaderValue("x" + accents);
    EXPECT_LE(encoded.size(), maxHeaderValueBytes);
    EXPECT_EQ((encoded.size() - 1) % 3, 0u);
    EXPECT_EQ(encoded.substr(encoded.size() - 3), "%A9");
}

TEST(HeaderValue, PathSegment) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"user-1_a.b~", "user-1_a.b~"},
        {"../admin", "..%2Fadmin"},
        {"a b?c#d", "a%20b%3Fc%23d"},
        {"\xC3\xA9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentEncodedPathSegment(c.text), c.expected) << c.text;
}

TEST(HTTPDate, ParsesOnlyTheHeaderForm) {
    using namespace std::chrono;
    struct Case {
        const char* text;
        std::optional<system_clock::time_point> expected;
    };
    const auto march5 = sys_days(year(2024) / March / day(5)) + hours(14) + minutes(7) + seconds(9);
    // Each refused date row departs from a valid form in one respect, such as a one-digit day, a
    // day February lacks, or hour 24.
    const Case cases[] = {
        {"Tue, 05 Mar 2024 14:07:09 GMT", march5},
        {"Thu, 29 Feb 2024 00:00:00 GMT", sys_days(year(2024) / February / day(29))},
        {"2024-03-05T14:07:09Z", std::nullopt},
        {"Tue, 05 Mar 2024 14:07:09 UTC", std::nullopt},
        {"Tue, 5 Mar 2024 14:07:09 GMT", std::nullopt},
        {"Tue, 30 Feb 2024 14:07:09 GMT", std::nullopt},
        {"Tue, 05 Mrz 2024 14:07:09 GMT", std::nullopt},
        {"Tue, 05 Mar 2024 24:07:09 GMT", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseHTTPDate(c.text), c.expected) << c.text;
}

} // namespace
} // namespace kv::app
