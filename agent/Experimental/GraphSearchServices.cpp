/*
 * Supplies the fallbacks for an unset console or clock, and a lookup that yields nothing for a
 * missing or non-text entry.
 */
#include "agent/Experimental/GraphSearchServices.h"

#include <cstdio>

namespace kv::agent {

void printLine(const GraphSearchServices& services, std::string_view line) {
    if (services.console) {
        services.console(line);
    } else {
        // Written by length, because a string view need not end in a null character.
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
}

platform::Clock& clockOf(const GraphSearchServices& services) {
    // Static, so the returned reference stays valid after the call.
    static platform::SystemClock systemClock;
    return services.clock ? *services.clock : systemClock;
}

std::optional<std::string> textEntry(const InfoDictionary& dictionary, const char* key) {
    if (!dictionary.is_object())
        return std::nullopt;
    auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace kv::agent
