/*
 * Hands the system clock's present moment to the agent code's formatter, which sets the text form.
 */
#include "app/services/server/CurrentDateTime.h"

#include "agent/Server/KevoltaServer.h"

#include <chrono>

namespace kv::app {

std::string currentDateTimeISO8601() {
    return agent::localInternetDateTime(std::chrono::system_clock::now());
}

} // namespace kv::app
