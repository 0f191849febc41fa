/*
 * Turns the age of a moment into short text. The checks run from the shortest age to the longest,
 * each relying on the ones before it. Below 48 hours only elapsed time counts; after that both
 * moments become local calendar dates, whose distance in months decides whether the day or the
 * year is shown.
 */
#include "app/account/views/RelativeTimeString.h"

#include <glib.h>

#include <memory>

namespace kv::app {

namespace {

struct DateTimeDeleter {
    void operator()(GDateTime* d) const { g_date_time_unref(d); }
};
using DateTime = std::unique_ptr<GDateTime, DateTimeDeleter>;

DateTime localTime(std::chrono::system_clock::time_point t) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    // GLib returns null for a time outside its range, which is passed on as an empty pointer.
    DateTime utc(g_date_time_new_from_unix_utc(micros / 1000000));
    return DateTime(utc ? g_date_time_to_local(utc.get()) : nullptr);
}

// Whole calendar months from a to b (b later), counting a month only once its day is reached.
int wholeMonths(GDateTime* a, GDateTime* b) {
    int months = (g_date_time_get_year(b) - g_date_time_get_year(a)) * 12 + g_date_time_get_month(b) -
                 g_date_time_get_month(a);
    // January 31 to March 1 is 2 by month numbers, but day 31 is not reached, so 1.
    if (g_date_time_get_day_of_month(b) < g_date_time_get_day_of_month(a))
        --months;
    return months;
}

std::string format(GDateTime* d, const char* pattern) {
    gchar* text = g_date_time_format(d, pattern);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

} // namespace

std::string relativeTimeString(std::chrono::system_clock::time_point date,
                               std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // Rounds toward zero, so 119 seconds is still "Now", as is a date in the future.
    const auto minutes = duration_cast<std::chrono::minutes>(now - date).count();
    if (minutes < 2)
        return "Now";
    if (minutes < 60)
        return std::to_string(minutes) + " m ago";
    const auto hours = minutes / 60;
    if (hours < 24)
        return std::to_string(hours) + " h ago";
    if (hours < 48)
        return "Yesterday";
    const auto then = localTime(date);
    const auto today = localTime(now);
    if (!then || !today)
        return {};
    // From March 5, 2023 to March 4, 2024 is 11 months, giving "March 5"; one day later it is 12,
    // giving "March 2023".
    if (wholeMonths(then.get(), today.get()) > 11)
        return format(then.get(), "%B %Y");
    return format(then.get(), "%B %-d");
}

} // namespace kv::app
