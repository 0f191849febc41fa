#pragma once
// Dates as texts and back: the "how long ago" texts of the saved-action and memo lists, and the date
// formatters kept for the whole process. (HTTP header dates: server/HTTPDate.h.)
//
// Formatting uses ICU date patterns with the default locale and time zone that ICU finds when the
// formatter is made. Every formatter here may be used from any thread: its calls are serialised.

#include "platform/core/Clock.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

using Date = std::chrono::system_clock::time_point;

class DateFormatter {
public:
    // A formatter with the default locale and time zone and the pattern given (may be empty).
    explicit DateFormatter(std::string_view pattern = {});
    // A formatter with the locale and time zone named (a time-zone id or abbreviation such as "GMT").
    DateFormatter(std::string_view pattern, std::string_view locale, std::string_view timeZone);
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    void setFormat(std::string_view pattern);
    std::string format(Date date) const;
    // The date the whole text gives under the pattern, read strictly; none when it does not match.
    std::optional<Date> parse(std::string_view text) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// "Now" (under 2 minutes, or in the future), "N m ago", "N h ago" (up to 23 hours), "Yesterday"
// (24 to 47 hours), else the month and day ("March 5"), or month and year once 12 whole calendar
// months have passed ("December 2024"; the calendar year, never the week-based one).
std::string relativeTimeString(Date date, const platform::Clock& clock = platform::systemClock());

std::unique_ptr<DateFormatter> makeDateFormatter(std::string_view format);

// Made on first use, kept for the process; the default time zone and no pattern (its user sets one).
DateFormatter& sharedDateFormatter();
// "MMMM d" and "MMMM yyyy".
DateFormatter& monthDayFormatter();
DateFormatter& monthYearFormatter();

} // namespace kv::app
