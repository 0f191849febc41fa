#pragma once
// The desktop planner runner as the agent's Orvane0 loop, wired to the real desktop: observations
// through the agent's environment, a foreground primitive set per step (the step's numbered boxes,
// a remote llama3-70b facade, agent type Orvane0), `ask` through the language service (goal
// controller_ask, gemini-2.0-flash) with the run's cancellation, and the planner through the agent
// back end. Call once at start-up, after the agent exists, in place of the simple code-generation
// loop.

#include "agent/ActionSpace/Agent.h"
#include "agent/Experimental/Runner.h"
#include "agent/Server/ServerContext.h"

#include <memory>

namespace kv::agent {

// The services of a desktop runner for agent, talking to the back end of context.
RunnerServices desktopRunnerServices(Agent& agent, ServerContext context);

// Makes the runner (the agent's step limit, agent type flatPolicy unless options say otherwise) and
// installs it as agent's Orvane0 loop; returns it.
std::shared_ptr<Runner> installDesktopRunner(Agent& agent, ServerContext context, RunnerOptions options = {});

} // namespace kv::agent
