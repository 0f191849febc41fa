#include "agent/Perception/Grounding/CandidateFilter.h"

#include "llm/Log.h"

#include <algorithm>

namespace kv::agent {

bool isLaidOut(const Candidate& candidate) {
    return candidate.frame.has_value() && candidate.showing != false;
}

std::vector<Candidate> filterCandidates(std::vector<Candidate> candidates,
                                        const CandidateFilterOptions& options) {
    const bool anyLaidOut = std::any_of(candidates.begin(), candidates.end(), isLaidOut);
    if (options.notLaidOut == NotLaidOut::drop || anyLaidOut) {
        std::erase_if(candidates, [](const Candidate& c) {
            if (isLaidOut(c))
                return false;
            llm::printLine("Dropping candidate that is not laid out: " + c.printedForm());
            return true;
        });
    }
    const bool anyInWindow = std::any_of(candidates.begin(), candidates.end(), [](const Candidate& c) {
        return c.origin == CandidateOrigin::focusedWindow;
    });
    if (anyInWindow) {
        std::erase_if(candidates, [](const Candidate& c) {
            if (c.origin != CandidateOrigin::aroundPointer)
                return false;
            llm::printLine("Dropping candidate outside the focused window: " + c.printedForm());
            return true;
        });
    }
    return candidates;
}

} // namespace kv::agent
