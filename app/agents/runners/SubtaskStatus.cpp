/*
 * Turns statuses into texts and back. Parsing compares with what toString gives, so both
 * directions agree.
 */
#include "app/agents/runners/SubtaskStatus.h"

namespace kv::app {

std::string_view toString(SubtaskStatus status) {
    switch (status) {
    case SubtaskStatus::pending:
        return "pending";
    case SubtaskStatus::running:
        return "running";
    case SubtaskStatus::complete:
        return "complete";
    }
    return "pending";
}

std::optional<SubtaskStatus> subtaskStatusFromString(std::string_view text) {
    // A new status must join this list too, or its text parses to nothing.
    for (auto status : {SubtaskStatus::pending, SubtaskStatus::running, SubtaskStatus::complete})
        if (text == toString(status))
            return status;
    return std::nullopt;
}

} // namespace kv::app
