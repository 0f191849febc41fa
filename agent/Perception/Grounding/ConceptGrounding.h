#pragma once
// Finds the accessibility elements of the front application that a concept names: walks the
// focused window's tree, scores every element's overall description against the concept (share
// of the concept's words, above 0.8), falls back to text recognition on text-less controls, and
// hands the candidates to candidate selection.
//
// Side effects kept on the element objects: a snapshot for elements that do not know their
// parent, and a frame override for candidates with a degenerate frame.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/CandidateSelection.h"
#include "agent/Perception/Grounding/ConceptLocationPrior.h"
#include "agent/Perception/Grounding/GroundingRelations.h"
#include "agent/element/ElementHitTesting.h"
#include "platform/accessibility/AccessibilityBackend.h"
#include "platform/core/Cancellation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

// How one concept search reads and selects its candidates.
struct ConceptSearchOptions {
    ConceptLocationPrior prior = ConceptLocationPrior::none;
    bool describeChildren = false;  // children's descriptions count in the element's description
    bool matchEntireString = false; // score by edit distance of the whole text, not shared words
    bool includeInvisible = false;  // zero-size subtrees are searched too
    bool withOCR = false;           // text recognition on text-less controls when nothing matched
    bool findFirst = false;
    CandidateSelectionStrategy candidateSelectionStrategy = CandidateSelectionStrategy::priorLengthDistance;
    // When given, the hit test the search made at the pointer is left there (see MoveToElemOptions).
    std::optional<HitAt>* pointerHit = nullptr;
    // When given, set to the error of the search's first read that got no answer (the search then
    // answers absent without deciding), or to none.
    std::optional<platform::AxError>* unansweredRead = nullptr;
};

// Absent: no front application or window, no candidate, or a read of the window that got no answer
// (timed out, failed in the application, cancelled; logged); empty: candidates were found and
// selection kept none.
std::optional<std::vector<UIElement>> getElementsForConcept(const AgentEnvironment& environment,
                                                            const std::string& conceptText,
                                                            const SpatialRelationMap& spatialRelations,
                                                            const std::optional<UIElement>& anchorElement,
                                                            const ConceptSearchOptions& options = {});

// Up to maxAttempts searches, sleeping initialDelay (nanoseconds), doubled after each miss,
// before each one (a search that failed on a read without an answer is a miss, made again with fresh
// reads). Absent when every search missed or the wait was cancelled.
std::optional<std::vector<UIElement>>
getElementForConceptRetry(const AgentEnvironment& environment, const std::string& conceptText,
                          const SpatialRelationMap& spatialRelations,
                          const std::optional<UIElement>& anchorElement, const ConceptSearchOptions& options,
                          int maxAttempts, int64_t initialDelayNanoseconds,
                          const platform::CancellationToken& cancellation = {});

// Without relations or anchor; a miss is retried once with invisible elements included (the
// first search leaves them out whatever options.includeInvisible says).
std::optional<std::vector<UIElement>>
getElementsForConceptWithInvisibleFallback(const AgentEnvironment& environment,
                                           const std::string& conceptText,
                                           const ConceptSearchOptions& options = {});

// Whether five searches (with growing pauses) find the concept, related to the anchor concept when
// both a relation and an anchor concept are given. The error of a read that got no answer when the
// last search of the concept or of its anchor failed on one: the window could not tell.
platform::AxResult<bool> conceptIsPresent(const AgentEnvironment& environment, const std::string& conceptText,
                                          const std::optional<std::string>& spatialRelation,
                                          const std::optional<std::string>& anchorConcept,
                                          const std::optional<std::string>& prior);

// The elements of the dock application (with a frame); none on desktops without a dock.
std::vector<UIElement> dockElements(const AgentEnvironment& environment);

} // namespace kv::agent
