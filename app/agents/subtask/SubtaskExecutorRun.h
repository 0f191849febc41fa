#pragma once
// What one call of the subtask loop keeps (SubtaskExecutor::Run) and what one iteration saw of the
// page (SubtaskExecutor::Observation). For the executor's own source files only.

#include "app/agents/records/RepeatGuard.h"
#include "app/agents/subtask/SubtaskExecutor.h"

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

struct SubtaskExecutor::Run {
    SubtaskLoopRequest request;
    std::string key;
    std::string sessionId;
    std::vector<Transition> trajectory;
    std::string note;
    nlohmann::ordered_json states = nlohmann::ordered_json::object();
    agent::OutcomePtr outcome = agent::OutcomeV2::make(agent::OutcomeType::unknown);
    std::string actionHistory;
    std::string verifierHistory;
    std::optional<VerificationResult> lastVerdict;
    int count = 0;

    // The iteration's planner output, ready to run.
    std::string code;
    std::string resolvedCode;
    std::string annotatedReply;
    std::optional<std::string> explanation;
    SubtaskBoxes accessibility;
    SubtaskBoxes vision;
    std::future<PartialState> stepState;
    // What the iteration saw of the page: its address and its tree.
    std::string page;
    // The same action on the same page, iteration after iteration: the loop goes nowhere.
    RepeatGuard repeats;
};

struct SubtaskExecutor::Observation {
    SubtaskPageReading reading;
    // The marked picture as base-64 text (empty without one) and the boxes drawn on it.
    std::string imageText;
    SubtaskBoxes visionMapping;
    // The tab's address; none without a tab.
    std::optional<std::string> url;
};

} // namespace kv::app
