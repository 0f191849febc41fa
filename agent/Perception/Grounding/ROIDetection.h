#pragma once
// Region-of-interest detection: gathers the proposal's boxes (focused window, dock, recognised
// text), scores each box description against a concept with a text matcher, and returns the
// top-scoring box or every box that ties with it. Also the library's stopwatch.

#include "agent/Perception/Grounding/ElementProposal.h"
#include "agent/Utilities/BoWPairedJaccard.h"
#include "platform/core/Clock.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

// (text, concept) -> scores, compared lexicographically (BoWPairedJaccard::similarity, say).
using TextMatcher = std::function<MatchScores(const std::string&, const std::string&)>;

class ROIDetection {
public:
    ROIDetection(ElementProposal proposal, TextMatcher matcher);

    ElementProposal proposal;
    TextMatcher matcher;

    MatchScores score(const BoundingBox& box, const std::string& conceptText) const;
    std::optional<std::pair<MatchScores, std::vector<BoundingBox>>>
    detectTopBoxes(const std::string& conceptText) const;
    // The detection over a given list of candidate boxes (what detectTopBoxes gathers).
    std::optional<std::pair<MatchScores, std::vector<BoundingBox>>>
    detectTopBoxes(const std::string& conceptText, const std::vector<BoundingBox>& candidates) const;
};

class TimeMeasure {
public:
    explicit TimeMeasure(platform::Clock& clock);
    platform::Clock* clock;
    double startTime;           // seconds since 1970
    double accumulatedTime = 0; // declared, not used
    // Prints "Time cost <label>: <seconds> seconds" and returns the seconds since creation.
    double logElapsed(const std::string& label) const;
};

} // namespace kv::agent
