#pragma once
// ConceptsExist asked for a concept the front window does not show, beside the same search made by
// pyatspi.

#include "bench/step/StepTiming.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace kv::bench {

// Times `steps` ConceptsExist calls for a concept the front window does not show, each followed by the
// same search with pyatspi (when `pid` is given): the two alternate, so a change in the machine's load
// reaches both alike.
ordered_json timeAbsentConcept(agent::ForegroundPrimitiveActions& controller, const std::string& phrase,
                               int steps, std::optional<pid_t> pid);

} // namespace kv::bench
