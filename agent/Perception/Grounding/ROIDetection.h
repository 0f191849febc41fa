#pragma once
// Region-of-interest detection: gathers the proposal's boxes (focused window, dock, recognised
// text), scores each box description against a concept with a text matcher, and returns the
// top-scoring box or every box that ties with it. Also the library's stopwatch.

#include "agent/Perception/Grounding/ElementProposal.h"
#include "platform/core/Clock.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

// A pair of scores compared lexicographically.
using MatchScores = std::pair<double, double>;
// (text, concept) -> scores.
using LanguageMatcher = std::function<MatchScores(const std::string&, const std::string&)>;

// The bag-of-words matcher: (|D ∩ C| / |C|, |D ∩ C| / |D ∪ C|) over the word sets; the first is
// NaN for a concept without words.
MatchScores bowPairedJaccardSimilarity(const std::string& text, const std::string& conceptText);

class ROIDetection {
public:
    ROIDetection(ElementProposal proposal, LanguageMatcher matcher);

    ElementProposal proposal;
    LanguageMatcher matcher;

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
