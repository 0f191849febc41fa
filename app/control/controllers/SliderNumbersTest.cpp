/*
 * Runs the slider text readers over tables of texts and expected results. SCOPED_TRACE names the
 * failing text, and EXPECT_EQ lets the rows after it still run.
 */
#include "app/control/controllers/SliderNumbers.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(SliderNumbersTest, NumberFromString) {
    struct Case {
        const char* text;
        std::optional<std::string_view> description;
        std::optional<double> number;
    };
    // Rows whose number is nullopt expect a refusal. "12:00 AM" appears with and without "Latest"
    // to show that the description alone moves it from 0 to 1439.
    const Case cases[] = {
        {"42", std::nullopt, 42},
        {"-3.5", std::nullopt, -3.5},
        {"8:00 PM", std::nullopt, 1200},
        {"6:30 PM", std::nullopt, 1110},
        {"12:00 AM", std::nullopt, 0},
        {"12:00 AM", "Latest departure", 1439},
        {"12:00 AM", "Earliest departure", 0},
        {"12:15 PM", std::nullopt, 735},
        {"8:00\u00A0PM", std::nullopt, 1200},
        {"8:00  PM", std::nullopt, std::nullopt},
        {"$3,100", std::nullopt, 3100},
        {"$820+", std::nullopt, 820},
        {"$8.20", std::nullopt, 8.2},
        {"$8", std::nullopt, 8},
        {"$1,000,000", std::nullopt, std::nullopt},
        {"$,5", std::nullopt, std::nullopt},
        {"$5.", std::nullopt, std::nullopt},
        {"13:00 PM", std::nullopt, std::nullopt},
        {"cheap", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberFromString(c.text, c.description), c.number);
    }
}

TEST(SliderNumbersTest, TwelveHourTimes) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Outer blanks are trimmed and a tab counts as a blank, but "8:00PM" fails because four
    // characters follow the colon where five are needed, and "0:30 AM" because hours start at 1.
    const Case cases[] = {
        {"8:00 PM", true},  {" 08:05 am ", true}, {"8:00\tPM", true},   {"0:30 AM", false},
        {"8:60 PM", false}, {"8:00PM", false},    {"8:00 p.m.", false}, {"20:00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isValidTwelveHourTime(c.text), c.valid);
    }
}

} // namespace
} // namespace kv::app
