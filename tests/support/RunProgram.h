#pragma once
// Runs a helper program (espeak-ng, gst-launch-1.0 …) found on PATH with fixed arguments, its output
// discarded; true when it ran and succeeded. No shell is involved.

#include <optional>
#include <string>
#include <vector>

namespace kv::test {

bool runProgram(std::vector<std::string> arguments);
// The same, keeping what it wrote to its output and error streams; none when it did not run or
// did not succeed.
std::optional<std::string> programOutput(std::vector<std::string> arguments);

} // namespace kv::test
