#pragma once
// The sign-in code's progress lines on standard output ("restoring", "token: <redacted>"), one line
// per call, flushed at once. Never hand it a token, URL fragment or key.

#include <string_view>

namespace kv::app {

void writeStandardOutputLine(std::string_view line);

} // namespace kv::app
