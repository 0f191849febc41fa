/*
 * Builds the three controllers of a run over one shared tab and environment, then the general
 * controller that holds them all. The accessibility controller is made first because it takes over
 * the conversation's hooks and is handed to the pointer controller as well.
 */
#include "app/control/controllers/ControllerFactory.h"

#include "app/control/perception/PageSelectors.h"

namespace kv::app {

TabControllers makeTabControllers(std::shared_ptr<ControlledTab> tab,
                                  std::shared_ptr<const agent::AgentEnvironment> environment,
                                  ControlMode mode, ConversationHooks hooks, TabContent content) {
    // Without the agents' desktop the controllers act on nothing: their actions fail, not the program.
    if (!environment)
        environment = agent::emptyAgentEnvironment();
    // The reads of clock and runToken() below need the replacement above to have happened.
    TabControllers controllers;
    controllers.ax = std::make_shared<AxController>(tab, environment);
    // The callback holds the tab weakly, so storing it adds no owner; once the tab is gone, an
    // element simply has no selectors.
    controllers.ax->selectorsForElement =
        [weak = std::weak_ptr<ControlledTab>(tab)](const agent::UIElement& element) {
            const auto held = weak.lock();
            return held ? pageSelectorsOf(*held, element) : std::vector<std::string>{};
        };
    controllers.ax->askLanguageModel = std::move(hooks.askLanguageModel);
    controllers.ax->noteBackgroundDifference = std::move(hooks.noteBackgroundDifference);
    controllers.js = std::make_shared<JsController>(tab, environment->clock, JsControllerOptions{},
                                                    environment->runToken());
    controllers.os = std::make_shared<OsController>(tab, environment);
    controllers.os->accessibility = controllers.ax;
    controllers.general = std::make_shared<GeneralController>(
        tab, GeneralControllerPaths{controllers.ax, controllers.js, controllers.os}, mode, content,
        environment->clock, environment->runToken());
    return controllers;
}

} // namespace kv::app
