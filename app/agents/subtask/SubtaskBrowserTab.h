#pragma once
// The subtask executor's access to a real browser tab: the page-load wait, the text sensor's
// reading, the set-of-marks picture, the tree text and address of the run records, the tab's title
// and agent flag, the neighbours of a pivotal element, the screenshots, and a fresh system-2 runner
// for every program (its controllers made for the run's mode, page kind and mappings) with the
// tab's script runner for replays. Every member blocks its worker thread while the main thread
// does the work; none may be called on the main thread.

#include "app/agents/runners/PageMemory.h"
#include "app/agents/subtask/SubtaskExecutor.h"
#include "app/control/perception/VisionSensor.h"

#include <memory>

namespace kv::agent {
class AgentEnvironment;
}

namespace kv::app {

class BrowserTab;

struct SubtaskBrowserTabParts {
    std::shared_ptr<BrowserTab> tab;
    std::shared_ptr<const agent::AgentEnvironment> environment;
    // The conversation the runners post into.
    std::shared_ptr<ActionManager> actionManager;
    // Absent: an inactive memory.
    std::shared_ptr<PageMemory> memory;
    // The question of `ask` in the runners; empty: `ask` fails.
    System2Chat chat;
    VisionServices vision;
    // The run's token, handed to every runner and wait.
    platform::CancellationToken token;
    std::shared_ptr<platform::Clock> clock;
};

// Fills the tab's members of the services; the caller gives the back-end ones (SubtaskServices::of).
void attachBrowserTab(SubtaskServices& services, SubtaskBrowserTabParts parts);

} // namespace kv::app
