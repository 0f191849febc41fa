/*
 * Checks the relative texts, the HTTP date reader and the formatter handles against fixed moments.
 * The suite sets ICU's default locale and zone once, before a test can make a shared formatter,
 * because those formatters are made on first use and then kept. Relative texts take their present
 * from a clock object passed in. The test that switches the process-wide default locale puts it
 * back at its end, so tests that run later still find English.
 */
#include "app/services/DateTexts.h"
#include "app/services/server/HTTPDate.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace kv::app {
namespace {

using namespace std::chrono;

// The wall clock stands at a fixed moment; nothing here sleeps.
class FixedWallClock final : public platform::Clock {
public:
    explicit FixedWallClock(Date now) : now_(now) {}
    // Gives a default time point; the chosen moment comes out of wallNow() only, so the texts
    // under test must be reckoned from there.
    TimePoint now() const override { return TimePoint{}; }
    system_clock::time_point wallNow() const override { return now_; }
    bool sleepFor(Duration, const platform::CancellationToken&) override { return true; }

private:
    Date now_;
};

// Builds a UTC moment, since sys_days counts from the system clock's epoch with no zone applied:
// utc(2026, 3, 20, 12) is noon UTC on 20 March 2026.
Date utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

class DateTextsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The shared formatters take ICU's defaults when first used: fix them before that.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
        // adoptDefault takes ownership of the zone that createTimeZone allocates, so nothing is
        // deleted here.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    }
};

TEST_F(DateTextsTest, RelativeTextsAtTheBoundaries) {
    const Date now = utc(2026, 3, 20, 12, 0, 0);
    const FixedWallClock clock(now);
    struct Case {
        const char* name;
        Date date;
        std::string expected;
    };
    // Units are cut, not rounded: 59 min 59 s is still 59 m. From 20 April 2025 to the fixed day
    // is 11 whole months, from 20 March 2025 exactly 12, which brings in the year. 30 December
    // 2024 lies in ISO week 1 of 2025, so a week-based year pattern would print 2025.
    const Case cases[] = {
        {"119 s", now - seconds(119), "Now"},
        {"120 s", now - seconds(120), "2 m ago"},
        {"59 min 59 s", now - minutes(59) - seconds(59), "59 m ago"},
        {"60 min", now - minutes(60), "1 h ago"},
        {"23 h 59", now - hours(23) - minutes(59), "23 h ago"},
        {"24 h", now - hours(24), "Yesterday"},
        {"47 h 59", now - hours(47) - minutes(59), "Yesterday"},
        {"48 h", now - hours(48), "March 18"},
        {"11 months", utc(2025, 4, 20, 12), "April 20"},
        {"12 months", utc(2025, 3, 20, 12), "March 2025"},
        {"future", now + hours(5), "Now"},
        {"last days of December", utc(2024, 12, 30, 12), "December 2024"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeTimeString(c.date, clock), c.expected) << c.name;
}

TEST_F(DateTextsTest, HttpDatesReadWhateverTheUsersLanguage) {
    const char* previous = std::getenv("LANG");
    // Copied before setenv, which may invalidate the text getenv pointed to; afterwards previous
    // serves only as a null test.
    const std::string saved = previous ? previous : "";
    setenv("LANG", "de_DE.UTF-8", 1);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("de_DE"), status);

    struct Case {
        const char* text;
        std::optional<Date> expected;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37)},
        {"06 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 11 1994 08:49:37 GMT", std::nullopt},
        {"So, 06 Nov. 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseHTTPDate(c.text), c.expected) << c.text;

    icu::Locale::setDefault(before, status);
    // A LANG that was not set is removed again, not left behind as an empty value.
    if (previous)
        setenv("LANG", saved.c_str(), 1);
    else
        unsetenv("LANG");
}

TEST_F(DateTextsTest, SharedFormatterTakesTheFormatItsUserSets) {
    DateFormatter& shared = sharedDateFormatter();
    EXPECT_EQ(&shared, &sharedDateFormatter());
    shared.setFormat("yyyy-MM-dd");
    EXPECT_EQ(shared.format(utc(2025, 2, 3, 10)), "2025-02-03");
    EXPECT_EQ(makeDateFormatter("MMMM d")->format(utc(2025, 7, 4)), "July 4");
}

} // namespace
} // namespace kv::app
