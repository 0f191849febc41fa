#pragma once
// Runs a helper program (espeak-ng, gst-launch-1.0 …) found on PATH with fixed arguments, its output
// discarded; true when it ran and succeeded. No shell is involved.

#include <string>
#include <vector>

namespace kv::test {

bool runProgram(std::vector<std::string> arguments);

} // namespace kv::test
