#pragma once
// The arguments of a native call as the console and the fallback action lines print them.

#include "platform/script/ScriptFunction.h"

#include <string>

namespace kv::app {

// The present arguments (undefined ones skipped, at most ten) in the script's own text forms, joined by
// blanks.
std::string joinedArguments(const platform::ScriptCall& call);

} // namespace kv::app
