#pragma once
// A date or time field that a page draws as one spin button per part (month, day and year, each
// taking digits; hour and minute, and the AM/PM part of a 12-hour clock, taking a letter): the focus
// stands in one part and moves between the parts with the arrow keys. Text for such a field is split
// into its runs of digits, one per numbered part, each typed into its part in the order the page
// shows the parts ("03/15/2024" fills month 03, day 15, year 2024 of a field shown as mm/dd/yyyy);
// the AM/PM part takes the text's AM or PM, or the half of the day of an hour on a 24-hour clock
// ("17:45" fills 05, 45 and PM).
//
// Pages move the focus between the parts without telling assistive technology, and change a part's
// number without an event from it: each step reads the focus or the part again after every event of
// the page and at least every few tens of milliseconds, until it shows the step done.

#include "agent/Core/OutcomeV2.h"
#include "agent/element/UIElement.h"
#include "platform/core/Cancellation.h"

#include <expected>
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

// What one part takes.
enum class PartKind { number, dayPeriod };

// The keys typed into one part and what the part shows once it took them: a number, or the
// first letter of AM or PM.
struct PartEntry {
    std::string keys;
    std::optional<long> number; // absent for the AM/PM part
};

// The keys for each part of a field whose parts take `kinds`, in order; the message to report when
// the text does not fit the field. A field with an AM/PM part reads its first numbered part as the
// hour.
std::expected<std::vector<PartEntry>, std::string> entriesForParts(std::string_view text,
                                                                   const std::vector<PartKind>& kinds);

// Sends the keys of a text to the focused element; whether they were sent.
using KeySender = std::function<bool(const std::string&)>;

// Types each part's keys into it with `send`, moving the focus to each part first; succeeds once
// every part shows what it took.
std::shared_ptr<OutcomeV2> typeIntoSegments(const AgentEnvironment& environment, const SegmentedField& field,
                                            std::string_view text, const KeySender& send,
                                            const platform::CancellationToken& token);

} // namespace kv::agent
