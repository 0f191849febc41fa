#pragma once
// The status of one native action of a plan run (a question, a page read, a log line, a primitive or
// an asynchronous subtask), as the plan runner's action queue keeps it.

#include <string_view>

namespace kv::app {

enum class ActionStatus { pending, running, complete };

std::string_view toString(ActionStatus status);

} // namespace kv::app
