#pragma once
// Bringing the pointer onto an element of any application, scrolling its window with the wheel until
// the element is inside, following the element while it moves (finding it again by its description
// when its accessibility object was replaced), and clicking it. A user who takes the pointer back
// ends every move with `canceled`, which the callers pass on rather than treat as a plain failure.

#include "agent/Control/Mouse.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/Perception/Grounding/ControlGrounding.h"
#include "agent/element/ElementHitTesting.h"
#include "platform/core/Cancellation.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kv::agent {

struct AgentEnvironment;

struct MoveToElemOptions {
    bool scrollOnly = false;          // only scroll: the pointer keeps its column
    std::string threadLabel = "task"; // names the caller in logs
    bool ignoreWindow = false;        // neither scroll the element into view nor check its window
    ElementPosition position = ElementPosition::center;
    // A hit test the caller made at the pointer just before (the grounding that found the element
    // does): the covered check answers from it when it tests the same pixel with the pointer still
    // there and nothing scrolled.
    std::optional<HitAt> pointerHit;
};
std::shared_ptr<OutcomeV2> moveToElem(const UIElement& elem, const MoveToElemOptions& options = {});
// Moves and clicks; a cancelled move comes back as `canceled`.
std::shared_ptr<OutcomeV2> clickElem(const UIElement& elem, bool moveOnly, ClickType clickType,
                                     ElementPosition position);

struct ClickOnArguments {
    std::string conceptText;
    std::string spatialRelation;
    std::string anchorConcept;
    ConceptLocationPrior prior = ConceptLocationPrior::none;
    bool describeChildren = false;
    CandidateSelectionStrategy candidateSelectionStrategy = CandidateSelectionStrategy::priorLengthDistance;
    bool ignoreWindow = false;
    bool moveOnly = false;
    ClickType clickType = ClickType::left;
    int numRetries = 1; // values below 1 count as 1
    uint64_t retrySleepTimeNano = 0;
    uint64_t sleepTimeAfterClickNano = 0;
};
// Finds the concept and clicks it, with pauses of r, 2r, 4r... before the attempts. With a relation to
// an anchor concept, the anchor is searched for on every attempt until found, and nothing is clicked
// before it is.
std::shared_ptr<OutcomeV2> clickOn(const AgentEnvironment& environment, const ClickOnArguments& arguments,
                                   const platform::CancellationToken& token = {});

void scrollElementToMouse(const UIElement& elem);
void moveMouseVerticalToElement(const UIElement& elem);
bool scrollToConcept(const AgentEnvironment& environment, const std::string& conceptText);

} // namespace kv::agent
