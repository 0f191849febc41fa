#pragma once
// The graph-search agent as the agent's Orvane loop, wired to the real desktop through the agent's
// environment: the configured chat and embedding models (gpt-4o and text-embedding-3-small unless
// configured otherwise), the clipboard, the running applications, the cache folder, the focused
// window and its screenshot, and a foreground primitive set whose Click(id:) and Move(id:) resolve
// against the grounding agent's table. Call once at start-up, after the agent exists. The program may
// put its own models (the user's) before the configured ones.

#include "agent/ActionSpace/Agent.h"
#include "agent/Experimental/GraphSearchAgent.h"

#include <memory>

namespace kv::agent {

// The loop's chat and embedding models.
struct GraphSearchModels {
    std::function<LMMAgent(const std::string& systemPrompt)> conversation;
    EmbedFunction embed;
};

// Given the models made from the agent's configuration, the ones the loop uses (unset: those).
using GraphSearchModelChoice = std::function<GraphSearchModels(GraphSearchModels configured)>;

GraphSearchServices graphSearchServices(Agent& agent, std::shared_ptr<GroundingAgent> groundingAgent,
                                        const AgentConfiguration& configuration,
                                        const GraphSearchModelChoice& choice = {});

// Makes the loop from the agent's configuration (step limit, models, knowledge folder), installs
// it as the agent's Orvane loop and has the agent's configure() make it anew; returns it.
std::shared_ptr<GraphSearchAgent>
installGraphSearchAgent(Agent& agent,
                        std::shared_ptr<GroundingAgent> groundingAgent = GroundingAgent::shared(),
                        GraphSearchModelChoice choice = {});

} // namespace kv::agent
