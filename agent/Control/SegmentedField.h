#pragma once
// A date or time field that a page draws as one spin button per part (month, day and year, each
// taking digits): the focus stands in one part and moves between the parts with the arrow keys.
// Text for such a field is split into its runs of digits, one per part, and each run is typed into
// its part in the order the page shows the parts ("03/15/2024" fills month 03, day 15, year 2024 of a
// field shown as mm/dd/yyyy).

#include "agent/Core/OutcomeV2.h"
#include "agent/element/UIElement.h"
#include "platform/core/Cancellation.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

struct AgentEnvironment;

struct SegmentedField {
    std::vector<UIElement> parts; // in the page's order
};

// The field whose part `focused` is: a spin button among two or more spin buttons of one parent.
std::optional<SegmentedField> segmentedFieldAround(const UIElement& focused);

// Sends the keys of a text to the focused element; whether they were sent.
using KeySender = std::function<bool(const std::string&)>;

// Types one run of digits into each part with `send`, moving the focus to each part first; succeeds
// once every part shows its number.
std::shared_ptr<OutcomeV2> typeIntoSegments(const AgentEnvironment& environment, const SegmentedField& field,
                                            std::string_view text, const KeySender& send,
                                            const platform::CancellationToken& token);

} // namespace kv::agent
