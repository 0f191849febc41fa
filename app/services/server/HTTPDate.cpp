/*
 * Reads a fixed-width date by position. The shape is checked first, then the names and digits,
 * then the time ranges and the calendar, and a failure at any stage gives an absent result instead
 * of a partial date.
 */
#include "app/services/server/HTTPDate.h"

#include <array>

namespace kv::app {
namespace {

constexpr std::array<std::string_view, 7> dayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes exactly the given count of ASCII digits, so signs and blanks are refused. The callers ask
// for at most four, which cannot overflow an int.
std::optional<int> number(std::string_view text, std::size_t at, std::size_t digits) {
    if (at + digits > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The match is exact, so "mar" is not found. The index starts at 0, which is why the month gets 1
// added later.
template <std::size_t N>
std::optional<int> indexOf(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name)
            return int(i);
    return std::nullopt;
}

} // namespace

// The length is tested first, which keeps the fixed indexes and substr calls after it in range.
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text) {
    // "EEE, dd MMM yyyy HH:mm:ss GMT"
    if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT")
        return std::nullopt;
    const auto month = indexOf(monthNames, text.substr(8, 3));
    const auto day = number(text, 5, 2);
    const auto year = number(text, 12, 4);
    const auto hour = number(text, 17, 2);
    const auto minute = number(text, 20, 2);
    const auto second = number(text, 23, 2);
    if (!indexOf(dayNames, text.substr(0, 3)) || !month || !day || !year || !hour || !minute || !second)
        return std::nullopt;
    // Second 60 is let through for leap seconds and rolls over: 23:59:60 becomes midnight of the
    // next day. No lower bounds are needed, as the digits cannot give a negative number.
    if (*hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month + 1)),
                                           std::chrono::day(unsigned(*day))};
    // Refuses day 0, month lengths overrun and 29 February outside leap years: 2024 passes, 2023
    // does not.
    if (!date.ok())
        return std::nullopt;
    // sys_days counts in UTC, so the machine's time zone plays no part. 14:07:09 adds 50829
    // seconds to midnight.
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second);
}

} // namespace kv::app
