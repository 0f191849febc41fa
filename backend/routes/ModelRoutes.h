#pragma once
// The routes that ask the user's model: the three planner routes, the subtask planner (the
// verifier's), the language service (plain and streamed) and chat completions in both forms the
// clients send. Each is served at the root and under every cloud-function path prefix, since the
// clients reach the same back end through base addresses that differ only in that prefix. Prompts come
// from files (PromptLibrary.h), one per route or kind of request.
//
// A model that cannot be asked or whose answer cannot be used gives the route's error reply
// ({"error": text} with a status, ModelReplies.h); with no model set up the text is noModelMessage.

#include "backend/core/RouteTable.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::backend {

class ModelSource;
class PromptLibrary;
struct PlannedRun;

struct ModelRoutesServices {
    ModelSource& model;
    const PromptLibrary& prompts;
    // Knowledge the user saved that bears on a task, most relevant first (may be empty, may be unset).
    std::function<std::vector<std::string>(const std::string& userId, const std::string& task)> knowledge;
    // Told of each program the planner made for a user's message, under the session id of its reply
    // (the run's record, which becomes a saved action when the run succeeds; may be unset).
    std::function<void(const PlannedRun&)> recordPlan;
};

void addModelRoutes(RouteTable& table, ModelRoutesServices services);

// The families, each adding its routes under one prefix.
void addPlannerRoutes(RouteTable& table, const ModelRoutesServices& services, std::string_view prefix);
void addSubtaskPlannerRoute(RouteTable& table, const ModelRoutesServices& services, std::string_view prefix);
void addChatCompletionsRoute(RouteTable& table, const ModelRoutesServices& services, std::string_view prefix);
void addLanguageServiceRoute(RouteTable& table, const ModelRoutesServices& services, std::string_view prefix);

} // namespace kv::backend
