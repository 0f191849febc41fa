#pragma once
// The program's way to make the shared agent (sharedAgent, Agent.h) with the user's models: the
// first call of either form makes the agent, with the environment, and here also the models, of
// that call. A later call returns the same agent and ignores its models; a program calls this
// before anything else asks for the shared agent, or the agent keeps the empty configuration.

#include "agent/ActionSpace/Agent.h"
#include "llm/ModelFactory.h"

#include <memory>

namespace kv::agent {

Agent& sharedAgent(std::shared_ptr<AgentEnvironment> environment, kv::llm::ModelFactory models);

} // namespace kv::agent
