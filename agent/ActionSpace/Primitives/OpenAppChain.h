#pragma once
// Opening an application by trying several ways one after the other: the first way that does not
// fail decides.

#include "agent/Control/OpenApp.h"
#include "agent/Core/Value.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

// One way of opening: a function of one text (it may block; it runs on the caller's thread).
struct ActionFunction {
    std::function<OpenAppOutcome(const std::string&)> AsyncStrToOpenAppOutcome;
};

struct FunctionAndArg {
    ActionFunction function;
    std::vector<Value> arg; // the first value is the function's text
};

// Runs the entries in order, skipping those whose first argument is not a text, and returns the
// first outcome that is not a failure; none when every entry failed or was skipped.
std::optional<OpenAppOutcome> firstOpenAppOutcome(const std::vector<FunctionAndArg>& candidates);

} // namespace kv::agent
