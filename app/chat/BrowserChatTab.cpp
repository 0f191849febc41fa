/*
 * Forwards the chat's calls to a shared browser tab and looks up the conversation anew on each
 * call that needs it.
 */
#include "app/chat/BrowserChatTab.h"

#include "app/conversation/ActionManager.h"

namespace kv::app {

BrowserChatTab::BrowserChatTab(std::shared_ptr<BrowserTab> tab, ConversationOf conversationOf)
    : tab_(std::move(tab)), conversationOf_(std::move(conversationOf)) {}

// The observer stays connected until the caller disconnects it; dropping the returned connection
// does not.
sigc::connection BrowserChatTab::observeAgentIsRunning(std::function<void(bool)> observer) {
    return tab_->agentIsRunningChanged().connect(
        [observer = std::move(observer)](const bool& value) { observer(value); });
}

void BrowserChatTab::cancelAgentTask() {
    if (tab_->cancelAgentTask)
        tab_->cancelAgentTask();
}

std::vector<std::shared_ptr<ChatTab>> BrowserChatTab::children() const {
    std::vector<std::shared_ptr<ChatTab>> result;
    // Empty entries are skipped. The adapters are new on every call, so compare their
    // browserTab(), not the adapters.
    for (const auto& child : tab_->children.get())
        if (child)
            result.push_back(std::make_shared<BrowserChatTab>(child, conversationOf_));
    return result;
}

std::shared_ptr<ActionManager> BrowserChatTab::actionManager() const {
    return conversationOf_ ? conversationOf_(*tab_) : nullptr;
}

void BrowserChatTab::appendChatItem(DebugOutputItem item) {
    // Without a conversation the item is dropped.
    if (const auto manager = actionManager())
        manager->appendChatItem(std::move(item));
}

void BrowserChatTab::sendMessage(const std::string& text, const std::optional<SavedAction>& action) {
    tab_->sendMessage(text, action);
}

} // namespace kv::app
