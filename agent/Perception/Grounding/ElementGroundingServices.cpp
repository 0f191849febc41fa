/*
 * Thin adapters that let the element layer and the pointer code reach the grounding functions
 * through the interfaces they hold in the environment. Each method passes its arguments to one
 * function and keeps no state, so the behaviour lives in those functions. A caller sees these
 * answers only after addElementGrounding() has put both objects in its environment.
 */
#include "agent/Perception/Grounding/ElementGroundingServices.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/ConceptGrounding.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/FocusedWindow.h"
#include "agent/Perception/Grounding/Perception.h"
#include "agent/Perception/Grounding/UniqueDescription.h"

namespace kv::agent {

std::string ElementGroundingServices::getDescriptionFromElement(const UIElement& element,
                                                                const std::vector<Attribute>& exclude) {
    return computeElementDescription(element, exclude);
}

std::optional<std::string>
ElementGroundingServices::describeAncestorsInNaturalLanguage(const UIElement& element) {
    return ancestorContextDescription(element);
}

std::optional<std::string>
ElementGroundingServices::shortestUniqueDescription(const UIElement& element,
                                                    const std::vector<UIElement>& among) {
    // The qualified name is needed: inside the class the plain name finds this method first, and
    // with the same two arguments it would call itself without end. The two namesakes below are
    // qualified for the same reason.
    return kv::agent::shortestUniqueDescription(element, among);
}

std::optional<UIElement> ElementControlGrounding::getFocusedUIElement(const AgentEnvironment& environment) {
    return kv::agent::getFocusedUIElement(environment);
}

WindowContainment ElementControlGrounding::checkInFocusedWindow(AncestorChain& chain, Point point,
                                                                std::optional<Rect> elementFrame) {
    auto [inside, region] = kv::agent::checkInFocusedWindow(chain, point, elementFrame);
    return {inside, region};
}

std::optional<std::vector<UIElement>>
ElementControlGrounding::getElementsForConcept(const AgentEnvironment& environment, const ConceptQuery& q) {
    // The query is split here: concept, relations and anchor go as arguments, the rest as options
    // by name. An option added to ConceptQuery has no effect until it is also copied in this list.
    return kv::agent::getElementsForConcept(environment, q.conceptText, q.spatialRelations, q.anchorElem,
                                            {.prior = q.prior,
                                             .describeChildren = q.describeChildren,
                                             .matchEntireString = q.matchEntireString,
                                             .includeInvisible = q.includeInvisible,
                                             .withOCR = q.withOCR,
                                             .findFirst = q.findFirst,
                                             .candidateSelectionStrategy = q.candidateSelectionStrategy});
}

void addElementGrounding(AgentEnvironment& environment) {
    // Assigning replaces whatever services the environment held before.
    environment.groundingServices = std::make_shared<ElementGroundingServices>();
    environment.controlGrounding = std::make_shared<ElementControlGrounding>();
}

} // namespace kv::agent
