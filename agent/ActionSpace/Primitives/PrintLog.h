#pragma once
// One console line naming the calling function and source line before a message.

#include <string>
#include <string_view>

namespace kv::agent {

// function + " line " + line + ": " + message.
std::string logLineText(std::string_view message, std::string_view function, long long line);
// Writes logLineText to the console.
void printLog(std::string_view message, std::string_view function, long long line);

} // namespace kv::agent
