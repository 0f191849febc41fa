/*
 * Finds the boxes whose descriptions match a concept best. One detectTopBoxes gathers boxes from
 * the window, the dock and text recognition, then hands them to the other, which scores each
 * through the matcher given at construction and returns the best score with the boxes that share
 * it. The stopwatch at the end is independent of the detection.
 */
#include "agent/Perception/Grounding/ROIDetection.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Perception/Grounding/Perception.h"
#include "llm/Log.h"

#include <algorithm>
#include <chrono>

namespace kv::agent {

ROIDetection::ROIDetection(ElementProposal p, TextMatcher m)
    : proposal(std::move(p)), matcher(std::move(m)) {}

MatchScores ROIDetection::score(const BoundingBox& box, const std::string& conceptText) const {
    return matcher(box.description, conceptText);
}

std::optional<std::pair<MatchScores, std::vector<BoundingBox>>>
ROIDetection::detectTopBoxes(const std::string& conceptText) const {
    // The gathering order shows in the result: tied boxes come back with the window's first, then
    // the dock's, then recognised text.
    std::vector<BoundingBox> candidates = proposal.focusedWindowProposals();
    for (auto& b : proposal.dockBoundingBoxes())
        candidates.push_back(std::move(b));
    for (auto& b : proposal.fastOCR(true))
        candidates.push_back(std::move(b));
    return detectTopBoxes(conceptText, candidates);
}

std::optional<std::pair<MatchScores, std::vector<BoundingBox>>>
ROIDetection::detectTopBoxes(const std::string& conceptText,
                             const std::vector<BoundingBox>& candidates) const {
    // The search below starts from index 0, so it needs at least one candidate.
    if (candidates.empty())
        return std::nullopt;
    std::vector<MatchScores> scores;
    scores.reserve(candidates.size());
    for (const auto& b : candidates)
        scores.push_back(score(b, conceptText));
    // The second score counts only when the first is equal: (0.9, 0.1) beats (0.8, 0.9) but loses
    // to (0.9, 0.3).
    auto greater = [](const MatchScores& a, const MatchScores& b) {
        return a.first > b.first || (a.first == b.first && a.second > b.second); // NaN never wins
    };
    std::size_t best = 0;
    for (std::size_t i = 1; i < scores.size(); ++i)
        if (greater(scores[i], scores[best]))
            best = i;
    // A tie needs both scores exactly equal, with no tolerance, and is collected in candidate
    // order.
    std::vector<std::size_t> tied;
    for (std::size_t i = 0; i < scores.size(); ++i)
        if (scores[i].first == scores[best].first && scores[i].second == scores[best].second)
            tied.push_back(i);
    if (tied.size() < 2)
        return std::make_pair(scores[best], std::vector<BoundingBox>{candidates[best]});
    std::string line = "Multiple top boxes: [";
    std::vector<BoundingBox> boxes;
    for (std::size_t i : tied) {
        line += (boxes.empty() ? "(" : ", (") + platform::formatDouble(scores[i].first) + ", " +
                platform::formatDouble(scores[i].second) + ") " + candidates[i].description;
        boxes.push_back(candidates[i]);
    }
    llm::printLine(line + "]");
    return std::make_pair(scores[tied.front()], boxes);
}

namespace {
double nowSeconds(const platform::Clock& clock) {
    return std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
}
} // namespace

// Only the clock's address is kept, so the clock must outlive this object.
TimeMeasure::TimeMeasure(platform::Clock& clock) : clock(&clock), startTime(nowSeconds(clock)) {}

// The start time is left as it was, so repeated calls each report the time since construction, not
// since the last call.
double TimeMeasure::logElapsed(const std::string& label) const {
    const double elapsed = nowSeconds(*clock) - startTime;
    llm::printLine("Time cost " + label + ": " + platform::formatDouble(elapsed) + " seconds");
    return elapsed;
}

} // namespace kv::agent
