/*
 * Reads a slider's text as a number by trying a plain decimal, then a twelve-hour time, then a
 * dollar amount, and returns the first reading that fits. Each reader must consume the whole text
 * or it gives nothing, so a partial match falls through to the next one. Blanks are normalised and
 * trimmed for times; decimals and dollar amounts are read exactly as given. The functions keep no
 * state between calls.
 */
#include "app/control/controllers/SliderNumbers.h"

#include "app/control/controllers/ControllerKeys.h"
#include "app/services/Logger.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kv::app {
namespace {

std::string trim(std::string_view text) {
    // The parameter is unsigned char because std::isspace is undefined for negative values, which
    // UTF-8 bytes have where char is signed.
    auto isBlank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::optional<double> wholeDecimal(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    double value = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Stopping before the end counts as failure, so "42px" gives nothing rather than 42.
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::string normalisedTime(std::string_view text) {
    std::string spaced;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i).starts_with("\xC2\xA0")) { // a no-break space counts as a blank
            spaced.push_back(' ');
            // Skips the second byte of the two-byte sequence; the loop's own step skips the first.
            ++i;
        } else {
            // Blanks are replaced one for one and not merged, so two blanks before PM stay two and
            // the time is refused.
            spaced.push_back(std::isspace(static_cast<unsigned char>(text[i])) ? ' ' : text[i]);
        }
    }
    return trim(spaced);
}

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

struct TwelveHourTime {
    int hour12;
    int minute;
    bool pm;
};

// "h:mm AM": hour 1 to 12 (with an optional leading zero), minutes 00 to 59, one blank, AM or PM in
// either case (not mixed).
std::optional<TwelveHourTime> readTwelveHourTime(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2)
        return std::nullopt;
    const auto hourText = text.substr(0, colon);
    const auto rest = text.substr(colon + 1);
    // The length is tested before rest[2] and the two-digit slice are read, which keeps both in
    // range.
    if (!allDigits(hourText) || rest.size() != 5 || rest[2] != ' ' || !allDigits(rest.substr(0, 2)))
        return std::nullopt;
    const int hour = std::stoi(std::string(hourText));
    const int minute = std::stoi(std::string(rest.substr(0, 2)));
    const auto half = rest.substr(3);
    if (hour < 1 || hour > 12 || minute > 59)
        return std::nullopt;
    if (hourText.size() == 2 && hourText[0] != '0' && hourText[0] != '1')
        return std::nullopt;
    if (half != "AM" && half != "PM" && half != "am" && half != "pm")
        return std::nullopt;
    return TwelveHourTime{hour, minute, half == "PM" || half == "pm"};
}

// "$" digits, then at most one group of a comma or a point followed by digits, then an optional "+".
std::optional<double> dollarAmount(std::string_view text) {
    if (!text.starts_with('$'))
        return std::nullopt;
    text.remove_prefix(1);
    // The plus goes before the separator search, so it cannot end up among the digits: "$820+"
    // leaves "820".
    if (text.ends_with('+'))
        text.remove_suffix(1);
    const auto separator = text.find_first_of(",.");
    const auto whole = text.substr(0, separator);
    if (!allDigits(whole))
        return std::nullopt;
    if (separator == std::string_view::npos)
        return wholeDecimal(whole);
    const auto fraction = text.substr(separator + 1);
    // A second separator lands in this part and fails the digit test, so "$1,000,000" gives
    // nothing.
    if (!allDigits(fraction))
        return std::nullopt;
    // A comma groups thousands; a point starts the cents.
    const std::string number = text[separator] == ',' ? std::string(whole) + std::string(fraction)
                                                      : std::string(whole) + "." + std::string(fraction);
    return wholeDecimal(number);
}

} // namespace

bool isValidTwelveHourTime(std::string_view text) {
    return readTwelveHourTime(normalisedTime(text)).has_value();
}

std::optional<int> parseTwelveHourTime(std::string_view text) {
    if (!isValidTwelveHourTime(text)) {
        Logger::warn("timeString " + std::string(text) + " is not valid 12 hr time.");
        return std::nullopt;
    }
    const auto time = readTwelveHourTime(normalisedTime(text));
    // The remainder turns hour 12 into 0 before the afternoon's 12 is added: 12:00 AM is 0, 12:15
    // PM is 12 * 60 + 15 = 735, and 8:00 PM is 20 * 60 = 1200.
    return (time->hour12 % 12 + (time->pm ? 12 : 0)) * 60 + time->minute;
}

std::optional<double> numberFromString(std::string_view text,
                                       std::optional<std::string_view> elementDescription) {
    Logger::debug("Attempting to convert " + std::string(text) + " to Double");
    if (auto number = wholeDecimal(text))
        return number;
    // Validity is asked first so that texts of other kinds, such as dollar amounts, do not set off
    // the parser's warning.
    if (isValidTwelveHourTime(text)) {
        if (auto minutes = parseTwelveHourTime(text)) {
            // 1439 is 23 * 60 + 59, the last minute of the day; other times are left alone even on
            // a "latest" element.
            if (*minutes == 0 && elementDescription &&
                asciiLower(*elementDescription).find("latest") != std::string::npos)
                return 1439;
            return *minutes;
        }
    }
    if (auto amount = dollarAmount(text))
        return amount;
    Logger::debug("Failed to convert " + std::string(text) + " to Double.");
    return std::nullopt;
}

} // namespace kv::app
