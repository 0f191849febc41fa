#pragma once
// What one source of context (a prompt engineer) gives for a query: its kind and its text.

#include "agent/ActionSpace/Agent.h"

#include <string>

namespace kv::agent {

struct AgentContext {
    AgentType type = AgentType::general;
    std::string content;
    friend bool operator==(const AgentContext&, const AgentContext&) = default;
};

} // namespace kv::agent
