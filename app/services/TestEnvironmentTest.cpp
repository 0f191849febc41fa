/*
 * Checks the text form of TestEnvironment in both directions: exact texts parse, near misses do
 * not, and each listed case survives being written and read back.
 */
#include "app/services/TestEnvironment.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(TestEnvironment, ParsesOnlyExactRawValues) {
    struct Case {
        const char* text;
        std::optional<TestEnvironment> expected;
    };
    // The refused rows differ by letter case or by one blank, so parsing may neither fold case nor
    // trim.
    const Case cases[] = {
        {"local", TestEnvironment::local},
        {"staging", TestEnvironment::staging},
        {"production", TestEnvironment::production},
        {"cloudrun", TestEnvironment::cloudrun},
        {"Production", std::nullopt},
        {" production", std::nullopt},
        {"production ", std::nullopt},
        {"cloudRun", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromRawValue<TestEnvironment>(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TestEnvironment, RawValueRoundTrips) {
    // If two environments shared a text, one of them would come back as the other and fail here.
    for (TestEnvironment environment : allCases<TestEnvironment>())
        EXPECT_EQ(fromRawValue<TestEnvironment>(rawValue(environment)), environment);
}

} // namespace
} // namespace kv::app
