#pragma once
// Which scored candidates of a concept search survive: the best score, the relation filters
// towards an anchor, those labelled exactly as the concept when there are any, one per
// description, then one of three strategies.

#include "agent/Perception/Grounding/Candidate.h"
#include "agent/Perception/Grounding/ConceptLocationPrior.h"
#include "agent/Perception/Grounding/GroundingRelations.h"
#include "agent/Perception/Grounding/PressableCandidates.h"

#include <optional>
#include <string_view>
#include <vector>

namespace kv::agent {

enum class CandidateSelectionStrategy { pareto, priorLengthDistance, kShortestDescription };

std::string_view toString(CandidateSelectionStrategy strategy);
std::optional<CandidateSelectionStrategy> candidateSelectionStrategyFromString(std::string_view text);

// Fails when relations are asked for towards an anchor that has no frame. The candidates the
// relations keep are ranked by their own name (CandidateRank.h); of the best ranked, those in the
// window (when its frame is given) are preferred (preferInWindow); of static texts that still tie,
// those the page says take a press, when a probe is given (PressableCandidates.h); then the
// strategy chooses.
RelationResult selectCandidates(const std::vector<Candidate>& candidates, const SpatialRelationMap& relations,
                                const std::optional<UIElement>& anchor, ConceptLocationPrior prior,
                                CandidateSelectionStrategy strategy,
                                const std::optional<Rect>& window = std::nullopt,
                                const PressProbe& askPage = {});
// Pareto front over description length and distance, comparing only candidates in the prior's
// row (top/bottom: equal y) or column (left/right: equal x).
std::vector<Candidate> paretoSet(const std::vector<Candidate>& candidates, ConceptLocationPrior prior);
// top/bottom/left/right: the extreme centre; none: shortest description, then nearest.
std::vector<Candidate> ruleBasedSelection(const std::vector<Candidate>& candidates,
                                          ConceptLocationPrior prior);
// The k shortest descriptions (stable). With a location prior, the candidates nearest the side it
// names come first and length orders those at the same place: the prior is the caller's word on
// which of equally well named elements it means (an editor's "Build" menu over a toolbar button).
std::vector<Candidate> shortestDescCandidates(const std::vector<Candidate>& candidates, std::size_t k,
                                              ConceptLocationPrior prior = ConceptLocationPrior::none);

} // namespace kv::agent
