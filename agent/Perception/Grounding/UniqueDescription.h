#pragma once
// The shortest description that a concept search grounds back to one element. The forms, shortest
// first: the element's own label; its role word and label; its element description; its overall
// description; its role word beside the nearest text on its left in the same row (the concept is
// the role word, the text is the anchor it lies right of and closest to).
//
// A form names the element when the concept search's own rules, applied to one read of the element's
// window, keep the element and nothing else: exactly one element scores above the search's threshold
// for a concept alone; for the anchored form the anchor text names the label alone and selection
// towards the label keeps the element first. Nothing is searched again per form, and the pointer is
// not moved. The answer depends on what the window holds, never on how fast it answers: a slow read is
// waited for, and a read that gets no answer at all makes the search fail rather than judge without it.

#include "agent/Perception/Grounding/GroundingRelations.h"
#include "agent/element/UIElement.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

struct UniqueDescription {
    std::string conceptText;
    // The label the element lies right of and closest to; absent when the concept alone names it.
    std::optional<std::string> anchorText;

    // The concept, or the role word followed by the anchor text ("textfield text Name").
    std::string text() const;
    // The relations the anchored form grounds with (none without an anchor).
    SpatialRelationMap relations() const;

    friend bool operator==(const UniqueDescription&, const UniqueDescription&) = default;
};

// Among the given elements (read once, in bulk, from the element's window); absent when no form names
// the element alone. The error of a read that got no answer (timed out, failed in the application or
// was cancelled with the run).
platform::AxResult<std::optional<UniqueDescription>>
findUniqueDescription(const UIElement& element, const std::vector<UIElement>& among);

// The key the general element query gives an element without a label of its own: the description of
// the nearest text on its left in its row, with the element's role word in place of the text's
// ("textfield text Name" beside the text "Name"). Absent without such a text. The pointer is not moved.
std::optional<std::string> shortestUniqueDescription(const UIElement& element,
                                                     const std::vector<UIElement>& among);

// The static text nearest the element's centre among those left of it in its row: the elements'
// boxes laid on a grid of 100 columns and as many rows as the element's height fits into the main
// screen's height; the text in the row's cells left of the element's cell. Absent when the element
// is not among them or lies in the first column.
std::optional<UIElement> gridLabelOnTheLeft(const UIElement& element, const std::vector<UIElement>& among);

} // namespace kv::agent
