/*
 * Builds the controllers of a tab first and then the script natives on top of them, so that both
 * act on the same tab and report through the same conversation.
 */
#include "app/agents/runners/TabRunKit.h"

#include "app/agents/runners/BrowserScriptTab.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/conversation/ConversationControllerHooks.h"

namespace kv::app {

TabRunKit makeTabRunKit(TabRunKitParts parts) {
    TabRunKit kit;
    kit.controllers =
        makeTabControllers(std::make_shared<BrowserTabControl>(parts.tab), std::move(parts.environment),
                           parts.mode, controllerHooks(parts.conversation), parts.content);
    kit.natives.controller = kit.controllers.general;
    kit.natives.scroll = [js = kit.controllers.js](const agent::Value& value) { return js->scroll(value); };
    kit.natives.tab = std::make_shared<BrowserScriptTab>(parts.tab);
    kit.natives.actionManager = std::move(parts.conversation);
    // Reads the conversation from the kit, because the line above has moved it out of the parts.
    kit.natives.modelKey = conversationModelKey(kit.natives.actionManager);
    kit.natives.clock = agent::systemClockPointer();
    kit.natives.token = std::move(parts.token);
    return kit;
}

} // namespace kv::app
