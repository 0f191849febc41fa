#pragma once
// The grounding subsystem's answers to what the element layer asks (descriptions, ancestor
// phrase, shortest unique description) and the pointer code asks (focused element, focused-window
// test, concept search). addElementGrounding() puts them in an agent environment.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/ControlGrounding.h"
#include "agent/element/GroundingServices.h"

namespace kv::agent {

class ElementGroundingServices final : public GroundingServices {
public:
    std::string getDescriptionFromElement(const UIElement& element,
                                          const std::vector<Attribute>& exclude) override;
    std::optional<std::string> describeAncestorsInNaturalLanguage(const UIElement& element) override;
    std::optional<std::string> shortestUniqueDescription(const UIElement& element,
                                                         const std::vector<UIElement>& among) override;
};

// What the keyboard and pointer code asks of grounding.
class ElementControlGrounding final : public ControlGrounding {
public:
    std::optional<UIElement> getFocusedUIElement(const AgentEnvironment& environment) override;
    WindowContainment checkInFocusedWindow(AncestorChain& chain, Point point,
                                           std::optional<Rect> elementFrame = std::nullopt) override;
    std::optional<std::vector<UIElement>> getElementsForConcept(const AgentEnvironment& environment,
                                                                const ConceptQuery& query) override;
};

// Puts both in the environment (its grounding services and control grounding).
void addElementGrounding(AgentEnvironment& environment);

} // namespace kv::agent
