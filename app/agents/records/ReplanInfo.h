#pragma once
// The planner's memory of the current task, sent along when it asks for a new plan: the plans tried,
// the subtasks still open, and what became of the current plan's subtasks. The two text lists are
// shared: copies of a record hold the same list and see each other's additions.

#include "app/agents/records/SubtaskOutcome.h"
#include "app/services/ThreadSafeArray.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

using SharedTextList = std::shared_ptr<ThreadSafeArray<std::string>>;

struct SubtaskHistory {
    SharedTextList completedSubtasks = std::make_shared<ThreadSafeArray<std::string>>();
    std::optional<SubtaskOutcome> failedSubtask;
};

struct ReplanInfo {
    std::vector<PlanOutcome> planHistory;
    SharedTextList incompleteSubtasks = std::make_shared<ThreadSafeArray<std::string>>();
    SubtaskHistory subtaskHistory;
};

// {"failedSubtask": {...five keys}, "completedSubtasks": [...]}: the completed subtasks are always
// listed (a snapshot of the shared list); "failedSubtask" only when one failed.
nlohmann::ordered_json subtaskHistoryDictionary(const SubtaskHistory& history);
// Absent when nothing failed and nothing was completed.
std::optional<nlohmann::ordered_json> subtaskHistoryDictionaryIfAny(const SubtaskHistory& history);

// {"planHistory": [...], "incompleteSubtasks": [...], "subtaskHistory": {...}}: the first two
// always, the last when the subtask history has anything to say.
nlohmann::ordered_json replanInfoDictionary(const ReplanInfo& info);

} // namespace kv::app
