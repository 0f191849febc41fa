#pragma once
// The developer panel's script runs on a tab, made the way the agents make theirs: the tab's
// controllers in the run's control mode, the shared script natives, a fresh inactive page memory,
// and the runner of the kind asked for. The programs run without a model: `ask` has no chat.
//
// Every run blocks its worker thread until the program ended; never call one on the main thread.
// None touches the tab's run flag: the caller marks the run (ScriptRunBracket.h).
#include "app/agents/planner/PlanRunner.h"
#include "app/agents/system2/System2Runner.h"
#include "app/browser/ControlMode.h"
#include "app/control/BrowserBoundingBox.h"
#include "platform/core/Cancellation.h"

#include <expected>
#include <map>
#include <memory>
#include <string>

namespace kv::app {

class ActionManager;
class AgentSettings;
class BrowserTab;

struct TabScriptRunInputs {
    std::shared_ptr<BrowserTab> tab;
    // The tab's conversation, where the runner reports.
    std::shared_ptr<ActionManager> conversation;
    // Outlives the run.
    AgentSettings* agentSettings = nullptr;
    ControlMode mode = ControlMode::background;
    platform::CancellationToken token;
};

// A script-runner run (the "Run JS" button): the rendered completion value or the exception text.
std::expected<std::string, std::string> runJavaScript(const TabScriptRunInputs& inputs,
                                                      const std::string& code);

// A planner run: at most 200 steps and one subtask-planning iteration.
PlanRunner::Result runPlan(const TabScriptRunInputs& inputs, const std::string& code);

// A system-2 step over the set-of-marks mappings of the page.
struct System2ScriptInputs {
    // The program as the runner is made for it (shown to `ask`), and as it runs.
    std::string shownCode;
    std::string code;
    std::map<long long, BrowserBoundingBox> accessibilityMapping;
    std::map<long long, BrowserBoundingBox> htmlMapping;
    bool isPDF = false;
};
System2Runner::Result runSystem2(const TabScriptRunInputs& inputs, const System2ScriptInputs& script);

} // namespace kv::app
