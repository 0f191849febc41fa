#pragma once
// The machine's device token for computer-use requests: an HMAC-SHA256 of the machine id under a
// fixed application key, in lower-case hex, so the raw machine id never leaves the machine and the
// token cannot be matched with other programs' ids. Absent when the id cannot be read.

#include <filesystem>
#include <optional>
#include <string>

namespace kv::app {

// The token of the machine id stored at `machineIdFile` (its first line, blanks trimmed); absent when
// the file is missing, unreadable or empty.
std::optional<std::string> hardwareUUID(const std::filesystem::path& machineIdFile = "/etc/machine-id");

} // namespace kv::app
