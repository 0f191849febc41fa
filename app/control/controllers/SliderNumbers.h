#pragma once
// Reading a slider's value texts as numbers: plain decimals, twelve-hour times as minutes since
// midnight, and dollar amounts.

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// "h:mm AM" with blanks of any kind between the time and the half of the day.
bool isValidTwelveHourTime(std::string_view text);
// Minutes since midnight of a valid twelve-hour time.
std::optional<int> parseTwelveHourTime(std::string_view text);

// A decimal number, a twelve-hour time (minutes since midnight; midnight reads 1439 on an element
// whose description mentions "latest", the end of the day), or a dollar amount where a comma
// groups thousands and a point starts the cents ("$3,100" 3100, "$8.20" 8.2, "$820+" 820).
std::optional<double> numberFromString(std::string_view text,
                                       std::optional<std::string_view> elementDescription);

} // namespace kv::app
