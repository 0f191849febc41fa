#pragma once
// Makes the dispatcher of one agent run over a real tab with its three controllers.

#include "agent/Core/AgentEnvironment.h"
#include "app/control/controllers/AxController.h"
#include "app/control/controllers/GeneralController.h"
#include "app/control/controllers/JsController.h"
#include "app/control/controllers/OsController.h"

#include <memory>

namespace kv::app {

struct TabControllers {
    std::shared_ptr<AxController> ax;
    std::shared_ptr<JsController> js;
    std::shared_ptr<OsController> os;
    std::shared_ptr<GeneralController> general;
};

// Without an environment (the agents' desktop not open) the controllers act on nothing.
TabControllers makeTabControllers(std::shared_ptr<ControlledTab> tab,
                                  std::shared_ptr<const agent::AgentEnvironment> environment,
                                  ControlMode mode, TabContent content = TabContent::page);

} // namespace kv::app
