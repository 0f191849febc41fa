#pragma once
// The status of a subtask or promise callback of a script run, with its stored texts.

#include <optional>
#include <string_view>

namespace kv::app {

enum class SubtaskStatus { pending, running, complete };

std::string_view toString(SubtaskStatus status);
// Exactly "pending", "running" or "complete"; anything else is no status.
std::optional<SubtaskStatus> subtaskStatusFromString(std::string_view text);

} // namespace kv::app
