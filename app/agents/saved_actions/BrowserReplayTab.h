#pragma once
// The replay's tab over a real browser tab: its run flag, and script runners acting in the page in
// the background with the tab's controllers.
//
// The planner road runs the plan in a script runner of its own with an inactive page memory.
// Stand-in until the plan runner lands: subtask codes are not used, and a plan's subtask calls
// fail as calls of an undefined function.

#include "app/agents/saved_actions/ReplayTab.h"

#include <memory>

namespace kv::app {

class AgentSettings;
class BrowserTab;

// Main thread (the runners it makes run on workers). agentSettings may be absent (the page memory then keeps
// its defaults).
std::shared_ptr<ReplayTab> makeBrowserReplayTab(std::shared_ptr<BrowserTab> tab,
                                                std::shared_ptr<ActionManager> conversation,
                                                std::shared_ptr<AgentSettings> agentSettings);

} // namespace kv::app
