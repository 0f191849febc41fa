/*
 * Checks which texts the fixed-position setting accepts, by feeding each through a configuration
 * that holds only that setting and comparing the whole resulting location.
 */
#include "app/shell/LocationSetting.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

std::optional<platform::Location> positionFor(const std::string& text) {
    return fixedPosition(llm::Configuration(llm::fixedConfigurationSources({{fixedPositionKey, text}}, {})));
}

TEST(LocationSetting, OnlyAWholeValidPositionIsTaken) {
    struct Case {
        const char* text;
        std::optional<platform::Location> expected;
    };
    // The accepted rows cover the default accuracy, spaces around numbers and the inclusive limits
    // 90, -180 and 0. "91,0" parses but fails the range check, while "2.2945x" stops the parser at
    // the x, where only a comma or the end may follow.
    const Case cases[] = {
        {"48.8584,2.2945", platform::Location{48.8584, 2.2945, 0, 100}},
        {" -33.9 , 151.2 , 12 ", platform::Location{-33.9, 151.2, 0, 12}},
        {"90,-180,0", platform::Location{90, -180, 0, 0}},
        {"48.8584", std::nullopt},
        {"48.8584,2.2945,12,3", std::nullopt},
        {"91,0", std::nullopt},
        {"0,180.5", std::nullopt},
        {"0,0,-1", std::nullopt},
        {"nan,0", std::nullopt},
        {"48.8584,2.2945x", std::nullopt},
        {"48.8584,,2.2945", std::nullopt},
        {"48.8584,2.2945,", std::nullopt},
        {"here", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(positionFor(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(fixedPosition(llm::Configuration()), std::nullopt);
}

} // namespace
} // namespace kv::app
