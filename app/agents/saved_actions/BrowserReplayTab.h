#pragma once
// The replay's tab over a real browser tab: its run flag, and script runners acting in the page in
// the background with the tab's controllers.
//
// The planner road runs the plan in the planner's plan runner (at most 200 steps, an inactive page
// memory), whose subtasks take the stored code of their query instead of being planned again.

#include "app/agents/planner/BrowserPlanner.h"
#include "app/agents/saved_actions/ReplayTab.h"

#include <memory>

namespace kv::app {

class AgentSettings;
class BrowserTab;

// Main thread (the runners it makes run on workers). agentSettings may be absent (the page memory then keeps
// its defaults); without planRunners the planner road runs nothing (logged).
std::shared_ptr<ReplayTab> makeBrowserReplayTab(std::shared_ptr<BrowserTab> tab,
                                                std::shared_ptr<ActionManager> conversation,
                                                std::shared_ptr<AgentSettings> agentSettings,
                                                PlanRunnerMaker planRunners);

} // namespace kv::app
