#pragma once
// How a script reaches primitive actions: by exact, case-sensitive name. A primitive controller
// (the foreground set, a browser tab's set, a test table) implements this; the interpreter
// calls nothing else on it.

#include "agent/Core/Value.h"

#include <functional>
#include <optional>
#include <string>

namespace kv::agent::KevoLang {

// A primitive: takes the argument dictionary (labels as keys, "" for an unlabelled argument) and
// returns an OutcomeV2, an OutcomeType, any other value, or nothing. It may block; it reads
// the run's cancellation (the environment's runToken) to give up early.
using PrimitiveFunction = std::function<std::optional<Value>(const Dictionary& arguments)>;

class PrimitiveLookup {
public:
    virtual ~PrimitiveLookup() = default;
    // The primitive under exactly that name, or none (after writing
    // "Primitive action <name> not found.").
    virtual std::optional<PrimitiveFunction> getPrimitiveAction(const std::string& name) = 0;
};

} // namespace kv::agent::KevoLang
