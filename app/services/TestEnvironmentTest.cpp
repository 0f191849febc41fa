#include "app/services/TestEnvironment.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(TestEnvironment, ParsesOnlyExactRawValues) {
    struct Case {
        const char* text;
        std::optional<TestEnvironment> expected;
    };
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
        EXPECT_EQ(testEnvironmentFromString(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TestEnvironment, RawValueRoundTrips) {
    for (TestEnvironment environment : allTestEnvironments)
        EXPECT_EQ(testEnvironmentFromString(toString(environment)), environment);
}

} // namespace
} // namespace kv::app
