#pragma once
// A tab's conversation as the tab model reads it (TabConversation), over the conversation model the
// chat panel shows (ActionManager). The program's conversation factory makes one per tab; the chat
// finds the model of a tab again through conversationOf.
//
// Stand-in until the agents' tab face lands: the model has no back reference to its tab, so its
// recommendations are asked for without the page's address, title and history.

#include "app/browser/BrowserTab.h"
#include "app/browser/TabConversation.h"
#include "app/conversation/ActionManager.h"

#include <memory>

namespace kv::app {

class ShellConversation final : public TabConversation {
public:
    explicit ShellConversation(std::shared_ptr<ActionManager> manager);

    std::vector<ChatItem> items() const override;
    void addMonologueMessage(const std::string& text) override;
    void addUserMessage(const std::string& text) override;
    void addModelSetupNotice(const std::string& text) override;
    void ensureRecommendations() override;
    void setMonologueIDInParentTab(std::optional<std::string> id) override;
    void updateItems(const std::function<void(std::vector<ChatItem>&)>& mutation) override;
    void beginRun() override;
    std::string currentSessionId() const override;

    const std::shared_ptr<ActionManager>& manager() const { return manager_; }

    // The conversation model of a tab whose conversation is a ShellConversation; none otherwise.
    static std::shared_ptr<ActionManager> conversationOf(const BrowserTab& tab);
    // The factory the browser environment takes: one new model per tab with these services.
    static TabConversationFactory factory(ConversationServices services);

private:
    std::shared_ptr<ActionManager> manager_;
};

// The tab model's reading of an item of the conversation model.
ChatItem chatItemOf(const DebugOutputItem& item);

} // namespace kv::app
