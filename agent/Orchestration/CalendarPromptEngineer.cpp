/*
 * Renders the stored calendar events as text for a prompt, whatever the query says. Absent events
 * empty both the header and the content. The events can be replaced while others read: mutex_
 * guards the exchange, and readers format a copy taken through eventDict() without holding the
 * lock.
 */
#include "agent/Orchestration/CalendarPromptEngineer.h"

#include <ctime>

namespace kv::agent {

std::string calendarDateText(std::chrono::system_clock::time_point date) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm utc{};
    // The offset in the format below is literal text, so the time must be broken down as UTC.
    // gmtime_r fills a local struct, which keeps concurrent calls apart.
    gmtime_r(&seconds, &utc);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return std::string(text, length);
}

CalendarPromptEngineer::CalendarPromptEngineer(const std::optional<std::vector<std::string>>& examples,
                                               std::optional<CalendarEvents> eventDict)
    : BasePromptEngineer(examples,
                         {"What's my schedule today?", "What's my next meeting?", "Summarize my day"}),
      eventDict_(std::move(eventDict)) {}

std::string CalendarPromptEngineer::description() const {
    return "Any questions about my calendar (the user)";
}

std::string CalendarPromptEngineer::header() const {
    if (!eventDict())
        return "";
    return caseName(type()) + ": User's google calendar";
}

std::string CalendarPromptEngineer::retrieveContent(const std::string&) {
    // One copy serves the whole loop, so a replacement midway cannot mix old and new events. The
    // header takes its own copy and may see a different state.
    const auto events = eventDict();
    if (!events)
        return "";
    std::string out;
    // Declared outside both loops, so a key with an empty list adds no blank line.
    bool first = true;
    for (const auto& [key, list] : *events)
        for (const auto& event : list) {
            out += (first ? "" : "\n") + std::string("{title:") + event.title +
                   ", startDate:" + calendarDateText(event.start) +
                   ", endDate:" + calendarDateText(event.end) + "}";
            first = false;
        }
    return out;
}

std::optional<CalendarEvents> CalendarPromptEngineer::eventDict() const {
    std::lock_guard lock(mutex_);
    return eventDict_;
}

void CalendarPromptEngineer::setEventDict(std::optional<CalendarEvents> events) {
    std::lock_guard lock(mutex_);
    eventDict_ = std::move(events);
}

} // namespace kv::agent
