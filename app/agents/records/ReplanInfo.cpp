/*
 * Builds the JSON form of the planner's memory. replanInfoDictionary writes the plans and the open
 * subtasks, then adds the history only if subtaskHistoryDictionaryIfAny returns one. The shared
 * lists are read through snapshot when the dictionary is built.
 */
#include "app/agents/records/ReplanInfo.h"

namespace kv::app {

namespace {

nlohmann::ordered_json snapshot(const SharedTextList& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // A null list is written as an empty array.
    if (list) {
        for (auto& text : list->elements())
            out.push_back(std::move(text));
    }
    return out;
}

} // namespace

nlohmann::ordered_json subtaskHistoryDictionary(const SubtaskHistory& history) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (history.failedSubtask)
        out["failedSubtask"] = history.failedSubtask->toJson();
    out["completedSubtasks"] = snapshot(history.completedSubtasks);
    return out;
}

std::optional<nlohmann::ordered_json> subtaskHistoryDictionaryIfAny(const SubtaskHistory& history) {
    auto out = subtaskHistoryDictionary(history);
    // Looks at the array already built, not at the shared list again, so an addition from another
    // thread can't make the decision differ from the output.
    if (!history.failedSubtask && out["completedSubtasks"].empty())
        return std::nullopt;
    return out;
}

nlohmann::ordered_json replanInfoDictionary(const ReplanInfo& info) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    nlohmann::ordered_json plans = nlohmann::ordered_json::array();
    for (const auto& plan : info.planHistory)
        plans.push_back(plan.toJson());
    out["planHistory"] = std::move(plans);
    out["incompleteSubtasks"] = snapshot(info.incompleteSubtasks);
    if (auto history = subtaskHistoryDictionaryIfAny(info.subtaskHistory))
        out["subtaskHistory"] = std::move(*history);
    return out;
}

} // namespace kv::app
