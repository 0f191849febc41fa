/*
 * Sends Escape to a focused date picker pop-up, then polls the focused element until it is
 * something else or the polls run out.
 */
#include "agent/Control/DatePickerPopup.h"

#include "agent/Control/Keyboard.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Perception/Grounding/ControlGrounding.h"
#include "llm/Log.h"

#include <chrono>

namespace kv::agent {

using namespace std::chrono_literals;

bool isDatePickerPopup(const UIElement& element) {
    auto description = element.stringAttribute(Attribute::roleDescription);
    // An empty answer at either level of the optional counts as no pop-up.
    return description && *description && **description == "calendar";
}

std::optional<UIElement> closeDatePickerPopup(const AgentEnvironment& environment,
                                              const platform::CancellationToken& token) {
    llm::printLine("The focus is in a date picker's pop-up; closing it to type into its field");
    tapKey(environment, Keycode::escape, KeyFlags::nonCoalesced, KeyFlags::nonCoalesced);
    auto element = controlGrounding(environment)->getFocusedUIElement(environment);
    // Ten waits of 50 ms make the half second; an empty focus ends the loop too.
    for (int i = 0; i < 10 && element && isDatePickerPopup(*element); ++i) {
        // Cancelling stops the wait, and the last element read is returned.
        if (!environment.clock->sleep(50ms, token))
            break;
        element = controlGrounding(environment)->getFocusedUIElement(environment);
    }
    return element;
}

} // namespace kv::agent
