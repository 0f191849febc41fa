#pragma once
// How long ago a moment was, as the memo cards show it: under 2 whole minutes "Now"; up to 59
// minutes "<n> m ago"; up to 23 hours "<n> h ago"; 24 to 47 hours "Yesterday"; later the date as
// "MMMM d" ("March 5"), or "MMMM YYYY" once more than 11 whole months have passed. Local calendar.
// Stand-in until the planner's relativeTimeString lands.

#include <chrono>
#include <string>

namespace kv::app {

std::string relativeTimeString(std::chrono::system_clock::time_point date,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace kv::app
