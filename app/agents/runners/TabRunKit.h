#pragma once
// What every script run in a browser tab acts through: the tab's controllers in the run's control
// mode and the script natives over them (the tab as a script tab, the system clock, the run's
// token), reporting through the tab's conversation.

#include "agent/Core/AgentEnvironment.h"
#include "app/agents/runners/ScriptNatives.h"
#include "app/browser/ControlMode.h"
#include "app/control/controllers/ControllerFactory.h"
#include "platform/core/Cancellation.h"

#include <memory>

namespace kv::app {

class ActionManager;
class BrowserTab;

struct TabRunKit {
    TabControllers controllers;
    NativeServices natives;
};

struct TabRunKitParts {
    // Held weakly by the controllers and the script tab.
    std::weak_ptr<BrowserTab> tab;
    // The agents' desktop; absent: the controllers act on nothing.
    std::shared_ptr<const agent::AgentEnvironment> environment;
    ControlMode mode = ControlMode::background;
    TabContent content = TabContent::page;
    std::shared_ptr<ActionManager> conversation;
    platform::CancellationToken token;
};

TabRunKit makeTabRunKit(TabRunKitParts parts);

} // namespace kv::app
