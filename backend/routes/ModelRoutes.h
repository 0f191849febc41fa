#pragma once
// The routes that ask the user's model: the three planner routes, the subtask planner, the language
// service (plain and streamed), chat completions in both forms the clients send, and the computer-use
// proxy. Prompts come from files (PromptLibrary.h), one per route.

#include "backend/core/RouteTable.h"

#include <functional>
#include <string>
#include <vector>

namespace kv::backend {

class ModelSource;
class PromptLibrary;

struct ModelRoutesServices {
    ModelSource& model;
    const PromptLibrary& prompts;
    // Knowledge the user saved that bears on a task, most relevant first (may be empty).
    std::function<std::vector<std::string>(const std::string& userId, const std::string& task)> knowledge;
};

void addModelRoutes(RouteTable& table, ModelRoutesServices services);

} // namespace kv::backend
