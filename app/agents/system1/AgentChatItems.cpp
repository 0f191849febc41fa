/*
 * Builds the lines an agent adds to a conversation: the functions share no state, and each fills
 * in the owner, kind and text of a new message or item and leaves the posting to its caller.
 */
#include "app/agents/system1/AgentChatItems.h"

#include "app/agents/system1/System1Agent.h"

namespace kv::app {

ActionManager::MonologueMessage agentMessage(std::string text, DebugOutputItemKind kind) {
    // The braces value-initialise the message, so members not set below don't hold random values.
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

std::optional<std::string> backgroundItemsNotice(const std::map<std::string, std::int64_t>& seen) {
    if (seen.empty())
        return std::nullopt;
    std::string kinds;
    // Only the names are used, not the counts. The map is sorted by key, so the kinds appear in
    // alphabetical order with one space between them.
    for (const auto& [kind, count] : seen)
        kinds += (kinds.empty() ? "" : " ") + kind;
    return "during execution, the agent encounter the following items in background:\n" + kinds +
           "\nNote: Agent handle these item better when tab is presented in foreground.";
}

DebugOutputItem modelFailureItem(const LLMError& error) {
    auto item = DebugOutputItem::fresh();
    // An answer that could not be used says so itself; the model was asked.
    item.message = std::string("The task stopped: ") +
                   (error.modelAnswered() ? "" : "the model could not be asked. ") + error.text() +
                   " Check the model in Settings \u2192 Model.";
    item.owner = DebugOutputItemOwner::agent;
    item.type = DebugOutputItemType::of(DebugOutputItemKind::modelSetup);
    return item;
}

} // namespace kv::app
