#pragma once
// The current moment as the back end takes it in "local_date_time" and "current_date_time": internet
// date-time text in the machine's time zone, "2024-03-05T14:07:09+01:00", "Z" for a zero offset.

#include <string>

namespace kv::app {

std::string currentDateTimeISO8601();

} // namespace kv::app
