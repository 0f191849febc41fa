#include "app/agents/system1/AgentChatItems.h"

#include "app/agents/system1/System1Agent.h"

namespace kv::app {

ActionManager::MonologueMessage agentMessage(std::string text, DebugOutputItemKind kind) {
    ActionManager::MonologueMessage message{};
    message.text = std::move(text);
    message.owner = DebugOutputItemOwner::agent;
    message.type = DebugOutputItemType::of(kind);
    return message;
}

DebugOutputItem signInItem() {
    auto item = DebugOutputItem::fresh();
    item.message = std::string(System1Agent::signInMessage);
    item.owner = DebugOutputItemOwner::agent;
    item.type = DebugOutputItemType::of(DebugOutputItemKind::signin);
    return item;
}

} // namespace kv::app
