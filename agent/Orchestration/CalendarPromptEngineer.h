#pragma once
// Questions about the user's calendar, answered with every event it was given.

#include "agent/Orchestration/PromptEngineer.h"

#include <chrono>
#include <map>
#include <mutex>

namespace kv::agent {

struct CalendarEvent {
    std::string title;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
};
using CalendarEvents = std::map<std::string, std::vector<CalendarEvent>>;

// A date as "2025-01-31 09:00:00 +0000" (UTC).
std::string calendarDateText(std::chrono::system_clock::time_point date);

class CalendarPromptEngineer final : public BasePromptEngineer {
public:
    CalendarPromptEngineer(const std::optional<std::vector<std::string>>& examples,
                           std::optional<CalendarEvents> eventDict);

    AgentType type() const override { return AgentType::calendar; }
    std::string description() const override;
    // Empty without events.
    std::string header() const override;
    // One "{title:…, startDate:…, endDate:…}" line per event, in key order then list order.
    std::string retrieveContent(const std::string& query) override;

    std::optional<CalendarEvents> eventDict() const;
    void setEventDict(std::optional<CalendarEvents> events);

private:
    mutable std::mutex mutex_;
    std::optional<CalendarEvents> eventDict_;
};

} // namespace kv::agent
