#pragma once
// Stand-in for the application's agent kinds until the settings' enumerations provide them: the five
// cases and their raw values, which the back end receives as "agentType".

#include <optional>
#include <string_view>

namespace kv::app {

enum class AgentType { S0Worker, S0Planner, S1Worker, S1Planner, S1Verifier };

std::string_view toString(AgentType type);
std::optional<AgentType> agentTypeFromString(std::string_view rawValue);

} // namespace kv::app
