#pragma once
// What the keyboard and pointer code asks of the grounding code: the focused element, whether a point
// lies in the focused window (and where to scroll when it does not), and elements found by a concept
// description. The grounding subsystem puts its own implementation in the agent environment; the default one
// answers the first two from the accessibility tree and finds no concepts.

#include "agent/Kevolax/SpatialRelation.h"
#include "agent/Perception/Grounding/CandidateSelection.h"
#include "agent/Perception/Grounding/ConceptLocationPrior.h"
#include "agent/element/AncestorChain.h"
#include "agent/element/UIElement.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

struct ConceptQuery {
    std::string conceptText; // the concept to look for
    std::map<SpatialRelationType, SpatialRelation> spatialRelations;
    std::optional<UIElement> anchorElem;
    ConceptLocationPrior prior = ConceptLocationPrior::none;
    bool describeChildren = false;
    bool matchEntireString = false;
    bool includeInvisible = false;
    bool withOCR = false;
    bool findFirst = false;
    CandidateSelectionStrategy candidateSelectionStrategy = CandidateSelectionStrategy::priorLengthDistance;
};

struct WindowContainment {
    bool contained = false;
    std::optional<Rect> scrollFrame; // the rectangle to scroll in; absent: no scrolling possible
};

class ControlGrounding {
public:
    virtual ~ControlGrounding() = default;
    // The front application's focused element.
    virtual std::optional<UIElement> getFocusedUIElement(const AgentEnvironment& environment);
    // Whether the point lies in the focused window, or the scroll area of the chain's element within
    // it. The element's parents are read through the chain, which the caller may share; its frame is
    // the one given, as the caller read it just now, or read here when none is given.
    virtual WindowContainment checkInFocusedWindow(AncestorChain& chain, Point point,
                                                   std::optional<Rect> elementFrame = std::nullopt);
    // Elements for a concept, best first; absent or empty when none is found.
    virtual std::optional<std::vector<UIElement>> getElementsForConcept(const AgentEnvironment& environment,
                                                                        const ConceptQuery& query);
};

// The environment's control grounding (the default implementation when it holds none).
std::shared_ptr<ControlGrounding> controlGrounding(const AgentEnvironment& environment);

} // namespace kv::agent
