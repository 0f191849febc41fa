#pragma once
// A click on a date field opens its month grid in a pop-up a moment later, and the pop-up takes the
// keys while it holds the focus. Escape closes it and gives the focus back to the field, so that a
// date is typed into the field itself.

#include "agent/element/UIElement.h"
#include "platform/core/Cancellation.h"

#include <optional>

namespace kv::agent {

struct AgentEnvironment;

// Whether `element` is a date picker's month grid.
bool isDatePickerPopup(const UIElement& element);

// Closes the pop-up that holds the focus; the element focused once it left the pop-up (or the pop-up
// still, when it does not close within half a second).
std::optional<UIElement> closeDatePickerPopup(const AgentEnvironment& environment,
                                              const platform::CancellationToken& token);

} // namespace kv::agent
