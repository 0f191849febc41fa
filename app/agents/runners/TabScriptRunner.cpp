#include "app/agents/runners/TabScriptRunner.h"

#include "app/agents/runners/BrowserScriptTab.h"
#include "app/agents/runners/ScriptNatives.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/ControllerFactory.h"

namespace kv::app {

std::expected<std::unique_ptr<JSAgentRunner>, std::string> makeTabScriptRunner(TabScriptRunnerParts parts) {
    auto controllers = makeTabControllers(std::make_shared<BrowserTabControl>(parts.tab), parts.environment,
                                          ControlMode::background);
    auto scriptTab = std::make_shared<BrowserScriptTab>(parts.tab);
    NativeServices natives;
    natives.controller = controllers.general;
    natives.scroll = [js = controllers.js](const agent::Value& value) { return js->scroll(value); };
    natives.tab = scriptTab;
    natives.actionManager = parts.conversation;
    natives.clock = agent::systemClockPointer();
    natives.token = parts.token;
    JSAgentRunnerParts runnerParts;
    runnerParts.actionManager = std::move(parts.conversation);
    runnerParts.tab = std::move(scriptTab);
    runnerParts.natives = makeNativeFunctions(natives);
    runnerParts.pageContent = [general = controllers.general] { return general->getPageContent(); };
    runnerParts.memory = parts.memory ? std::move(parts.memory) : std::make_shared<InactivePageMemory>();
    runnerParts.token = std::move(parts.token);
    return JSAgentRunner::create(std::move(runnerParts));
}

} // namespace kv::app
