#pragma once
// The chat's face of a browser tab: input state, run state, sub-tabs and the send path are the
// tab's own; its conversation model comes from conversationOf, which the composition root gives
// (the browser layer knows the conversation only through its narrow TabConversation face).
// Sub-tabs get adapters of their own, made as they are asked for. Main thread only.

#include "app/browser/BrowserTab.h"
#include "app/chat/ChatTab.h"

#include <functional>
#include <memory>

namespace kv::app {

class BrowserChatTab final : public ChatTab {
public:
    using ConversationOf = std::function<std::shared_ptr<ActionManager>(const BrowserTab&)>;
    BrowserChatTab(std::shared_ptr<BrowserTab> tab, ConversationOf conversationOf);

    platform::Published<std::string>& query() override { return tab_->query; }
    platform::Published<std::optional<std::string>>& inputPopoverText() override {
        return tab_->inputPopoverText;
    }
    const platform::Published<bool>& agentIsRunning() const override { return tab_->agentIsRunning(); }
    void setAgentIsRunning(bool running) override { tab_->setAgentIsRunning(running); }
    sigc::connection observeAgentIsRunning(std::function<void(bool)> observer) override;
    void setIsBlankTab(bool blank) override { tab_->isBlankTab.set(blank); }
    void cancelAgentTask() override;
    std::vector<std::shared_ptr<ChatTab>> children() const override;
    std::optional<std::string> url() const override { return tab_->url.get(); }
    std::optional<std::string> faviconUrl() const override { return tab_->faviconUrl.get(); }
    void appendChatItem(DebugOutputItem item) override;
    std::shared_ptr<ActionManager> actionManager() const override;
    void sendMessage(const std::string& text, const std::optional<SavedAction>& action) override;

    const std::shared_ptr<BrowserTab>& browserTab() const { return tab_; }

private:
    std::shared_ptr<BrowserTab> tab_;
    ConversationOf conversationOf_;
};

} // namespace kv::app
