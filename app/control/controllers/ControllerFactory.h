#pragma once
// Makes the dispatcher of one agent run over a real tab with its three controllers.

#include "agent/Core/AgentEnvironment.h"
#include "app/control/controllers/AxController.h"
#include "app/control/controllers/GeneralController.h"
#include "app/control/controllers/JsController.h"
#include "app/control/controllers/OsController.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kv::app {

struct TabControllers {
    std::shared_ptr<AxController> ax;
    std::shared_ptr<JsController> js;
    std::shared_ptr<OsController> os;
    std::shared_ptr<GeneralController> general;
};

// What the controllers ask of the conversation of the run: the language service (the slider's
// steps) and the counter of what acts differently on a background tab. The conversation layer
// makes them (controllerHooks in ConversationControllerHooks.h).
struct ConversationHooks {
    std::function<std::expected<std::string, std::string>(const std::string& prompt)> askLanguageModel;
    std::function<void(const std::string& kind)> noteBackgroundDifference;
};

// Without an environment (the agents' desktop not open) the controllers act on nothing. The
// accessibility controller finds an element's page selectors through the tab's own page.
TabControllers makeTabControllers(std::shared_ptr<ControlledTab> tab,
                                  std::shared_ptr<const agent::AgentEnvironment> environment,
                                  ControlMode mode, ConversationHooks hooks,
                                  TabContent content = TabContent::page);

} // namespace kv::app
