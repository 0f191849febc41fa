#pragma once
// What one concept search reads and keeps while it goes (SearchInputs, SearchState) and the steps its
// source files share: the walk of the focused window (ConceptSearchWalk.cpp), the candidates matched
// by their descriptions (ConceptSearchMatch.cpp), those named by a label or a column header
// (ConceptSearchLabels.cpp) and those found by text recognition (ConceptSearchRecognition.cpp).
// ConceptGrounding.cpp runs the search. For the search's own source files only.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/Candidate.h"
#include "agent/Perception/Grounding/CandidateRank.h"
#include "agent/Perception/Grounding/GroundingRelations.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/SearchMemoBackend.h"
#include "agent/element/UIElement.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::agent::conceptsearch {

constexpr double kThreshold = 0.8;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct SearchInputs {
    const std::string& conceptText;
    const SpatialRelationMap& relations;
    const std::optional<UIElement>& anchor;
    bool describeChildren, matchEntireString, includeInvisible, withOCR, findFirst;
};

struct SearchState {
    std::vector<UIElement> elements;
    std::vector<CandidateOrigin> origins; // where each of elements was found
    // For the first elements, those of the walk: the index of the element the walk came from (-1 for
    // the walk's root). The elements after them (the dock's, those around the pointer) have none.
    std::vector<int> walkParents;
    std::vector<Candidate> candidates;
    std::vector<UIElement> recognitionTargets;
    std::optional<Rect> windowFrame;
    Point pointer;
    std::vector<std::string> searchWords;
    // The recognised-text frame of the concept, once looked up: the screen does not change within
    // one search, so every tiny-framed candidate gets the same answer.
    std::optional<std::optional<Rect>> frameByOCR;
    // The hit test made at the pointer for the elements around it.
    std::optional<HitAt> pointerHit;
};

double distanceBetween(Point a, Point b);
std::string attributeSummary(const UIElement& e);

void collectConceptSearchElements(const UIElement& window, SearchState& state);
std::vector<std::size_t> walkChain(const SearchState& state, std::size_t i);
void readChainFrames(SearchMemoBackend& memo, const SearchState& state, std::span<const std::size_t> indices);
bool laidOut(const SearchState& state, std::size_t i, const SearchInputs& in);
void collectRecognitionTargets(SearchMemoBackend& memo, const SearchInputs& in, SearchState& state);

void fillAnchorDistance(Candidate& c, Point centre, const std::optional<UIElement>& anchor, bool log);
Actionability actionabilityOf(const UIElement& e);
std::optional<bool> showingOf(const UIElement& e);
void matchCandidateDescriptions(const AgentEnvironment& environment, SearchMemoBackend& memo,
                                const SearchInputs& in, SearchState& state);

void addFieldsNamedByLabels(SearchMemoBackend& memo, const SearchInputs& in, SearchState& state);
void addCellsNamedByColumnHeaders(SearchMemoBackend& memo, const SearchInputs& in, SearchState& state);

void recognitionFallback(const AgentEnvironment& environment, const SearchInputs& in, SearchState& state);

} // namespace kv::agent::conceptsearch
