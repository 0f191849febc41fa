/*
 * Writes a stored time as an HTTP date and reads a client's ISO 8601 date-time into a stored time,
 * both by way of UTC. The parser works by fixed positions: date and time fill the first 19
 * characters, then come an optional fraction and a zone, which must end the text. The written form
 * has whole seconds only, so a parsed fraction does not show in it.
 */
#include "backend/routes/WireTime.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace kv::backend {
namespace {

// Indexed by tm_wday, where 0 is Sunday, and below by tm_mon, where 0 is January, so the order
// must stay.
constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Digits at [position, position + count) as a number; absent when any is not a digit.
std::optional<int> digits(std::string_view text, std::size_t position, std::size_t count) {
    // The parser asks for its fixed positions without checking the length first; a short text ends
    // here instead of being read past its end.
    if (position + count > text.size())
        return std::nullopt;
    int value = 0;
    const char* first = text.data() + position;
    const auto [end, error] = std::from_chars(first, first + count, value);
    // from_chars stops at the first character it cannot use: "1:" yields 1 but ends one character
    // early, and is refused.
    if (error != std::errc() || end != first + count)
        return std::nullopt;
    return value;
}

bool charAt(std::string_view text, std::size_t position, std::string_view allowed) {
    return position < text.size() && allowed.find(text[position]) != std::string_view::npos;
}

} // namespace

std::string httpDate(StoreTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", dayNames[parts.tm_wday],
                  parts.tm_mday, monthNames[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}

std::optional<StoreTime> parseInternetDateTime(std::string_view text) {
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !charAt(text, 4, "-") ||
        !charAt(text, 7, "-") || !charAt(text, 10, "Tt ") || !charAt(text, 13, ":") || !charAt(text, 16, ":"))
        return std::nullopt;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::size_t position = 19;
    std::chrono::milliseconds fraction{0};
    if (charAt(text, position, ".")) {
        ++position;
        // Each digit is worth a tenth of the one before: ".25" gives 2 * 100 + 5 * 10 = 250 ms.
        // From the fourth digit on the scale is 0, so further digits are read but add nothing.
        int scale = 100, value = 0;
        const std::size_t start = position;
        for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
            value += (text[position] - '0') * scale;
            scale /= 10;
        }
        if (position == start)
            return std::nullopt;
        fraction = std::chrono::milliseconds(value);
    }
    int offsetMinutes = 0;
    if (charAt(text, position, "Zz") && position + 1 == text.size()) {
    } else if (charAt(text, position, "+-") && position + 6 == text.size() &&
               charAt(text, position + 3, ":")) {
        const auto offsetHours = digits(text, position + 1, 2), offsetRest = digits(text, position + 4, 2);
        if (!offsetHours || !offsetRest)
            return std::nullopt;
        // "+05:30" gives 330 minutes, subtracted below: 01:00 at that offset is 19:30 UTC the day
        // before.
        offsetMinutes = (*offsetHours * 60 + *offsetRest) * (text[position] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    // timegm reads the parts as UTC, where mktime would apply the process's own time zone.
    const std::time_t utc = timegm(&parts) - std::time_t(offsetMinutes) * 60;
    // The clock counts in units too fine for every year a client may name: far times stay at its ends.
    using std::chrono::seconds;
    // One second is held back at each end, so adding a fraction of less than a second below cannot
    // overflow.
    constexpr auto latest =
        std::chrono::duration_cast<seconds>(StoreTime::max().time_since_epoch()).count() - 1;
    constexpr auto earliest =
        std::chrono::duration_cast<seconds>(StoreTime::min().time_since_epoch()).count() + 1;
    if (utc > latest)
        return StoreTime::max();
    if (utc < earliest)
        return StoreTime::min();
    return std::chrono::system_clock::from_time_t(utc) + fraction;
}

} // namespace kv::backend
