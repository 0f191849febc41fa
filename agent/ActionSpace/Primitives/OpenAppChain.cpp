/*
 * Tries ways of opening an application in order until one does not fail.
 */
#include "agent/ActionSpace/Primitives/OpenAppChain.h"

namespace kv::agent {

std::optional<OpenAppOutcome> firstOpenAppOutcome(const std::vector<FunctionAndArg>& candidates) {
    for (const auto& candidate : candidates) {
        const std::string* text = candidate.arg.empty() ? nullptr : candidate.arg.front().string();
        // An entry without a callable is skipped too, since calling an empty std::function would
        // throw.
        if (!text || !candidate.function.AsyncStrToOpenAppOutcome)
            continue;
        OpenAppOutcome outcome = candidate.function.AsyncStrToOpenAppOutcome(*text);
        if (outcome.kind != OpenAppOutcome::Kind::failure)
            return outcome;
    }
    return std::nullopt;
}

} // namespace kv::agent
