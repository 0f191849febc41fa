/*
 * Turns an error text into one line, holding each gap back until another character follows it.
 */
#include "app/agents/records/FailedStepOutcome.h"

namespace kv::app {

std::string failedStepOutcome(std::string_view error) {
    std::string text = "failed";
    std::string cause;
    bool blank = false;
    for (const char c : error) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            // Stays false before the first character, so leading blanks add nothing.
            blank = !cause.empty();
            continue;
        }
        if (blank)
            cause += ' ';
        blank = false;
        cause += c;
    }
    if (cause.empty())
        return text + " without a message";
    return text + ": " + cause;
}

} // namespace kv::app
