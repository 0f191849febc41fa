#pragma once
// A script's completion value as a typed return value, by the return type a planner declared for it:
// "boolean", "number", "string", "[boolean]", "[number]", "[[number]]", "[string]" or "[[string]]"
// (exact, case-sensitive). Any other type takes the runner's own result unchanged, typed "nil".
//
// The outcome starts with the declared type's default and "Unknown Outcome"; a conversion that
// applies makes it "Success" with the value and its type name ("Bool", "Double", "String", "[Bool]",
// "[Double]", "[[Double]]", "[String]", "[[String]]"). A value that fits no conversion keeps the
// default. Runs on the thread of the value's context: the conversions are the engine's own.

#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"

#include <jsc/jsc.h>

#include <string_view>

namespace kv::app {

// The outcome before the program runs.
agent::OutcomePtr defaultReturnOutcome(std::string_view declaredType);

// value: the completion value (undefined after an uncaught exception).
agent::OutcomePtr convertScriptResult(JSCValue* value, std::string_view declaredType,
                                      const agent::Value& runnerResult);

// A text that reads whole as a floating-point number in the C locale (nothing before or after it).
std::optional<double> readWholeNumber(std::string_view text);

} // namespace kv::app
