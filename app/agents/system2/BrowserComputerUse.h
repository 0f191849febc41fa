#pragma once
// The computer-use agent's access to a real tab: the page-load wait, the element numbering (the
// accessibility walk from the web view's parent, then the page's aria-hidden interactive elements),
// the web view's placement, the snapshot and the hand-over of the mapping to the runner's
// controller; and that runner, in background over the tab. Every member blocks its worker thread
// while the main thread does the work.

#include "app/agents/runners/PageMemory.h"
#include "app/agents/system2/OpenAIAgent.h"
#include "platform/core/Clock.h"

#include <expected>
#include <memory>
#include <string>

namespace kv::agent {
struct AgentEnvironment;
}

namespace kv::app {

class BrowserTab;
class GeneralController;

struct BrowserComputerUseParts {
    std::shared_ptr<BrowserTab> tab;
    // The runner's controller, whose mapping the program's click reads.
    std::shared_ptr<GeneralController> controller;
    std::shared_ptr<platform::Clock> clock;
};

// Fills the tab's members of the services (waitForPage, observe, storeMapping, screenshot); the
// caller gives the service, the user, the key and the reports. The step calls observe and then
// screenshot, in turn: the snapshot's one-second settle wait counts from the start of the
// observation, so the numbering of the elements runs inside it.
void attachBrowserTab(ComputerUseServices& services, BrowserComputerUseParts parts);

struct BrowserComputerUseRunnerParts {
    std::shared_ptr<BrowserTab> tab;
    // Accessibility, input and clock of the runner's controllers.
    std::shared_ptr<const agent::AgentEnvironment> environment;
    std::shared_ptr<ActionManager> actionManager;
    // Absent: an inactive memory.
    std::shared_ptr<PageMemory> memory;
    // The question of `ask`; empty: `ask` fails.
    System2Chat chat;
    // The session's token.
    platform::CancellationToken token;
    std::shared_ptr<platform::Clock> clock;
};

// The runner of every step's program over the tab: its controllers act in background, with the
// shared natives, the page memory and no step limit. The tab's members of the services are attached
// to the runner's controller, so the click of a program reads the mapping of its own step.
std::expected<std::unique_ptr<System2Runner>, std::string>
browserComputerUseRunner(ComputerUseServices& services, BrowserComputerUseRunnerParts parts);

} // namespace kv::app
