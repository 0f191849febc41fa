#pragma once
// A script runner acting in one browser tab in the background: the tab's controllers in background
// control mode, the natives on them, the tab's run flag and the page content of its general
// controller, reporting through the tab's conversation. Neither asks the user nor starts subtasks.
//
// Any thread may make one; the runner's own rules say where it runs (never the main thread).

#include "agent/Core/AgentEnvironment.h"
#include "app/agents/runners/JSAgentRunner.h"
#include "app/agents/runners/PageMemory.h"
#include "platform/core/Cancellation.h"

#include <expected>
#include <memory>
#include <string>

namespace kv::app {

class ActionManager;
class BrowserTab;

struct TabScriptRunnerParts {
    // Held weakly: a closed tab loads nothing and is not running.
    std::weak_ptr<BrowserTab> tab;
    std::shared_ptr<ActionManager> conversation;
    // The tab's agent environment (read on the main thread from the tab's browser environment).
    std::shared_ptr<const agent::AgentEnvironment> environment;
    // Absent: a memory that remembers nothing.
    std::shared_ptr<PageMemory> memory;
    // The run's token, taken by the natives and the runner.
    platform::CancellationToken token;
};

std::expected<std::unique_ptr<JSAgentRunner>, std::string> makeTabScriptRunner(TabScriptRunnerParts parts);

} // namespace kv::app
