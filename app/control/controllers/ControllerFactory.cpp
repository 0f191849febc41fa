#include "app/control/controllers/ControllerFactory.h"

namespace kv::app {

TabControllers makeTabControllers(std::shared_ptr<ControlledTab> tab,
                                  std::shared_ptr<const agent::AgentEnvironment> environment,
                                  ControlMode mode, TabContent content) {
    // Without the agents' desktop the controllers act on nothing: their actions fail, not the program.
    if (!environment)
        environment = agent::emptyAgentEnvironment();
    TabControllers controllers;
    controllers.ax = std::make_shared<AxController>(tab, environment);
    controllers.js = std::make_shared<JsController>(tab, environment->clock, JsControllerOptions{},
                                                    environment->runToken());
    controllers.os = std::make_shared<OsController>(tab, environment);
    controllers.general = std::make_shared<GeneralController>(
        tab, GeneralControllerPaths{controllers.ax, controllers.js, controllers.os}, mode, content,
        environment->clock, environment->runToken());
    return controllers;
}

} // namespace kv::app
