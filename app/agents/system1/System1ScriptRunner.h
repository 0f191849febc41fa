#pragma once
// The tab's JavaScript agent runner as the system-1 agent uses it.

#include "app/agents/runners/JSAgentRunner.h"
#include "app/agents/system1/System1Agent.h"

#include <memory>

namespace kv::app {

std::shared_ptr<System1Runner> system1Runner(std::shared_ptr<JSAgentRunner> runner);

} // namespace kv::app
