/*
 * Builds the line in a function without side effects and passes it whole to consoleLine, so the
 * wording can be tested without capturing output.
 */
#include "agent/ActionSpace/Primitives/PrintLog.h"

#include "agent/ActionSpace/Primitives/MessageText.h"

namespace kv::agent {

std::string logLineText(std::string_view message, std::string_view function, long long line) {
    return std::string(function) + " line " + std::to_string(line) + ": " + std::string(message);
}

void printLog(std::string_view message, std::string_view function, long long line) {
    consoleLine(logLineText(message, function, line));
}

} // namespace kv::agent
