/*
 * Formats and parses dates with ICU and words a date relative to a clock. DateFormatter guards one
 * ICU formatter with a mutex, and dates cross into ICU as milliseconds since the epoch.
 * relativeTimeString picks its wording by elapsed minutes and hours, and falls back on the shared
 * month formatters for older dates.
 */
#include "app/services/DateTexts.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <mutex>

namespace kv::app {

namespace {

// The length is passed along because a string_view need not end in a null character.
icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

UDate toUDate(Date date) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count());
}

// UDate is a floating-point count of milliseconds, so it is rounded to the nearest whole one
// before the cast.
Date fromUDate(UDate date) {
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::milliseconds(static_cast<long long>(std::llround(date)))));
}

} // namespace

// ICU's SimpleDateFormat is not safe to use from several threads at once, so formatting, parsing
// and pattern changes all take this mutex.
struct DateFormatter::State {
    std::mutex mutex;
    std::unique_ptr<icu::SimpleDateFormat> formatter;
};

DateFormatter::DateFormatter(std::string_view pattern) : state_(std::make_unique<State>()) {
    UErrorCode status = U_ZERO_ERROR;
    state_->formatter = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), status);
    if (U_FAILURE(status))
        state_->formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), status);
}

DateFormatter::DateFormatter(std::string_view pattern, std::string_view locale, std::string_view timeZone)
    : state_(std::make_unique<State>()) {
    UErrorCode status = U_ZERO_ERROR;
    // The copy into a string supplies the terminating null that icu::Locale needs.
    const icu::Locale chosen(std::string(locale).c_str());
    state_->formatter = std::make_unique<icu::SimpleDateFormat>(unicode(pattern), chosen, status);
    if (U_FAILURE(status)) {
        // ICU calls do nothing when the status passed in already holds a failure, so it is reset
        // before the second try.
        status = U_ZERO_ERROR;
        state_->formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(), chosen, status);
    }
    // The formatter takes ownership of the zone, so it isn't deleted here.
    state_->formatter->adoptTimeZone(icu::TimeZone::createTimeZone(unicode(timeZone)));
}

DateFormatter::~DateFormatter() = default;

// Changes the pattern for everyone who holds this formatter, which matters for the shared ones
// below.
void DateFormatter::setFormat(std::string_view pattern) {
    std::lock_guard lock(state_->mutex);
    state_->formatter->applyPattern(unicode(pattern));
}

std::string DateFormatter::format(Date date) const {
    std::lock_guard lock(state_->mutex);
    icu::UnicodeString text;
    state_->formatter->format(toUDate(date), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<Date> DateFormatter::parse(std::string_view text) const {
    std::lock_guard lock(state_->mutex);
    const icu::UnicodeString source = unicode(text);
    // Makes ICU reject out-of-range fields, such as day 32, instead of rolling them over into the
    // next month.
    state_->formatter->setLenient(false);
    icu::ParsePosition position(0);
    const UDate date = state_->formatter->parse(source, position);
    // The whole text must match: with "yyyy-MM-dd", "2024-05-01x" stops at index 10 of 11 and
    // gives no date.
    if (position.getErrorIndex() >= 0 || position.getIndex() != source.length())
        return std::nullopt;
    return fromUDate(date);
}

namespace {

// Whole calendar months from `from` to `to` in the default time zone (negative when `to` is earlier).
long wholeMonthsBetween(Date from, Date to) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    if (U_FAILURE(status))
        return 0;
    calendar->setTime(toUDate(from), status);
    // Counts completed months only: at the same time of day, 15 January to 14 March is 1, and to
    // 15 March is 2.
    const int32_t months = calendar->fieldDifference(toUDate(to), UCAL_MONTH, status);
    return U_FAILURE(status) ? 0 : months;
}

long wholeUnitsBetween(Date from, Date to, std::chrono::seconds unit) {
    // Truncated toward zero, as a calendar's component difference is.
    return static_cast<long>((to - from) / unit);
}

} // namespace

std::string relativeTimeString(Date date, const platform::Clock& clock) {
    const long minutes = wholeUnitsBetween(date, clock.wallNow(), std::chrono::minutes(1));
    const long hours = wholeUnitsBetween(date, clock.wallNow(), std::chrono::hours(1));
    const long months = wholeMonthsBetween(date, clock.wallNow());
    // The checks run from newest to oldest, each relying on the ones before. 119 seconds is 1
    // whole minute and still "Now", and so is a date in the future, whose count is zero or
    // negative.
    if (minutes < 2)
        return "Now";
    if (minutes < 60)
        return std::to_string(minutes) + " m ago";
    // Reached from 60 minutes on, so the count is at least 1: 90 minutes gives "1 h ago".
    if (hours <= 23)
        return std::to_string(hours) + " h ago";
    // Goes by elapsed time, from 24 to just under 48 hours, not by the calendar day.
    if (hours <= 47)
        return "Yesterday";
    // From 12 whole months on, the year replaces the day, since month and day alone would be
    // ambiguous.
    if (months > 11)
        return monthYearFormatter().format(date);
    return monthDayFormatter().format(date);
}

std::unique_ptr<DateFormatter> makeDateFormatter(std::string_view format) {
    return std::make_unique<DateFormatter>(format);
}

DateFormatter& sharedDateFormatter() {
    static DateFormatter formatter; // the default time zone is the current one
    return formatter;
}

// One instance for the whole process, built once on first use. relativeTimeString formats with it,
// so a setFormat on it would change those texts too.
DateFormatter& monthDayFormatter() {
    static const std::unique_ptr<DateFormatter> formatter = makeDateFormatter("MMMM d");
    return *formatter;
}

DateFormatter& monthYearFormatter() {
    // "yyyy", the calendar year: "YYYY" is the week-based year and shows the last days of December
    // with the following year's number.
    static const std::unique_ptr<DateFormatter> formatter = makeDateFormatter("MMMM yyyy");
    return *formatter;
}

} // namespace kv::app
