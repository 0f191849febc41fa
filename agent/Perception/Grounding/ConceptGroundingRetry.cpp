// Concept searches made again: after growing pauses, with invisible elements included, and the
// presence of a concept the agent checks.

#include "agent/Perception/Grounding/ConceptGrounding.h"

#include "llm/Log.h"

#include <algorithm>
#include <chrono>

namespace kv::agent {

// Each attempt sleeps first and then searches, so even the first search waits. A pause the clock
// reports as cut short ends the loop with nullopt. An attempt succeeds as soon as the search
// returns a list, even an empty one; only nullopt leads to another. With 5 attempts from 100 ms
// the pauses are 100, 200, 400, 800 and 1600 ms, 3.1 s in all.
std::optional<std::vector<UIElement>>
getElementForConceptRetry(const AgentEnvironment& environment, const std::string& conceptText,
                          const SpatialRelationMap& spatialRelations,
                          const std::optional<UIElement>& anchorElement, const ConceptSearchOptions& options,
                          int maxAttempts, int64_t initialDelayNanoseconds,
                          const platform::CancellationToken& cancellation) {
    auto clock = environment.clock;
    // A negative delay becomes zero, and doubling keeps it zero, so the attempts then follow
    // without a pause.
    int64_t delay = std::max<int64_t>(initialDelayNanoseconds, 0);
    for (int attempt = 1;; ++attempt) {
        if (!clock->sleepFor(std::chrono::nanoseconds(delay), cancellation))
            return std::nullopt;
        llm::printLine("getElementForConceptRetry iteration " + std::to_string(attempt));
        auto result =
            getElementsForConcept(environment, conceptText, spatialRelations, anchorElement, options);
        if (result)
            return result;
        // Tested after the search, so a limit of zero or less still allows one search, and no
        // pause follows the last one.
        if (attempt >= maxAttempts)
            return std::nullopt;
        delay *= 2;
    }
}

// The second search runs only when the first gives nullopt: an empty list from the first is
// returned as it is. The caller's own includeInvisible is overwritten for both.
std::optional<std::vector<UIElement>>
getElementsForConceptWithInvisibleFallback(const AgentEnvironment& environment,
                                           const std::string& conceptText,
                                           const ConceptSearchOptions& options) {
    ConceptSearchOptions search = options;
    search.includeInvisible = false;
    if (auto result = getElementsForConcept(environment, conceptText, {}, std::nullopt, search))
        return result;
    search.includeInvisible = true;
    return getElementsForConcept(environment, conceptText, {}, std::nullopt, search);
}

platform::AxResult<bool> conceptIsPresent(const AgentEnvironment& environment, const std::string& conceptText,
                                          const std::optional<std::string>& spatialRelation,
                                          const std::optional<std::string>& anchorConcept,
                                          const std::optional<std::string>& prior) {
    const SpatialRelationMap relations =
        spatialRelation ? spatialRelationsByType(*spatialRelation) : SpatialRelationMap{};
    const ConceptLocationPrior parsedPrior =
        prior ? conceptLocationPriorOrNone(std::string_view(*prior)) : ConceptLocationPrior::none;
    constexpr int64_t kDelay = 100000000;
    // Both searches report here a read that got no answer. It is tested before their results,
    // since a missing match then does not prove that the concept is absent.
    std::optional<platform::AxError> unanswered;
    std::optional<UIElement> anchor;
    // Unless there is both a relation and a named anchor, the concept is searched without an
    // anchor.
    if (!relations.empty() && anchorConcept && !anchorConcept->empty()) {
        auto anchors = getElementForConceptRetry(environment, *anchorConcept, {}, std::nullopt,
                                                 {.unansweredRead = &unanswered}, 5, kDelay, {});
        if (unanswered)
            return std::unexpected(*unanswered);
        if (!anchors || anchors->empty()) {
            llm::systemLog("Could not find element for anchorConcept: " + *anchorConcept);
            return false;
        }
        anchor = anchors->front();
    }
    auto found =
        getElementForConceptRetry(environment, conceptText, relations, anchor,
                                  {.prior = parsedPrior, .unansweredRead = &unanswered}, 5, kDelay, {});
    if (unanswered)
        return std::unexpected(*unanswered);
    if (found && !found->empty())
        return true;
    llm::printLine("Could not find elements for concept: " + conceptText);
    return false;
}

} // namespace kv::agent
