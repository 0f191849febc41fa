/*
 * Turns agent kinds into their raw strings and back; the reverse direction searches with the
 * forward one, so each spelling stands in one switch.
 */
#include "app/services/server/AgentTypeStandIn.h"

namespace kv::app {

std::string_view toString(AgentType type) {
    switch (type) {
    case AgentType::S0Worker:
        return "S0_worker";
    case AgentType::S0Planner:
        return "S0_planner";
    case AgentType::S1Worker:
        return "S1_worker";
    case AgentType::S1Planner:
        return "S1_planner";
    case AgentType::S1Verifier:
        return "S1_verifier";
    }
    // Reached only by a value outside the enumeration, such as a cast integer.
    return "S0_planner";
}

std::optional<AgentType> agentTypeFromString(std::string_view rawValue) {
    // A new enumerator must be added here too, or its text would come back as absent.
    for (AgentType type : {AgentType::S0Worker, AgentType::S0Planner, AgentType::S1Worker,
                           AgentType::S1Planner, AgentType::S1Verifier})
        if (toString(type) == rawValue)
            return type;
    return std::nullopt;
}

} // namespace kv::app
