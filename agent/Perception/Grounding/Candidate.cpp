/*
 * Formats a candidate as the text that filtering and selection write to the log; an empty
 * distToAnchor prints as nil, unlike the default infinity, which goes through formatDouble.
 */
#include "agent/Perception/Grounding/Candidate.h"

namespace kv::agent {

std::string Candidate::printedForm() const {
    using platform::formatDouble;
    return "Candidate(elem: " + elem.node().debugText() + ", score: " + formatDouble(score) + ", desc: \"" +
           desc + "\", distance: " + formatDouble(distance) +
           ", distToAnchor: " + (distToAnchor ? formatDouble(*distToAnchor) : std::string("nil")) +
           ", x: " + formatDouble(x) + ", y: " + formatDouble(y) + ", frame: " + platform::toString(frame) +
           ")";
}

} // namespace kv::agent
