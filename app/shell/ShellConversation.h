#pragma once
// A tab's conversation as the tab model reads it (TabConversation), over the conversation model the
// chat panel shows (ActionManager). The program's conversation factory makes one per tab; when the tab
// starts it attaches itself, and the model's tab becomes the tab's face (ShellTabFace), which the
// conversation holds. The chat finds the model of a tab again through conversationOf.

#include "app/browser/BrowserTab.h"
#include "app/browser/TabConversation.h"
#include "app/conversation/ActionManager.h"

#include <memory>

namespace kv::app {

class ShellTabFace;

class ShellConversation final : public TabConversation {
public:
    explicit ShellConversation(std::shared_ptr<ActionManager> manager);

    void attachTab(const std::shared_ptr<BrowserTab>& tab) override;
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
    // None before the tab attached itself.
    const std::shared_ptr<ShellTabFace>& face() const { return face_; }

    // The conversation model of a tab whose conversation is a ShellConversation; none otherwise.
    static std::shared_ptr<ActionManager> conversationOf(const BrowserTab& tab);
    // The face of a tab whose conversation is a ShellConversation; none otherwise.
    static std::shared_ptr<ShellTabFace> faceOf(const BrowserTab& tab);
    // The factory the browser environment takes: one new model per tab with these services.
    static TabConversationFactory factory(ConversationServices services);
    // The program's conversation services: external replies through the command channel, the
    // back-end client and the language service's streamed chat, both outliving the conversations.
    static ConversationServices services(std::shared_ptr<NotificationChannel> replies, KevoltaServer& server,
                                         const LanguageServer& language);

private:
    std::shared_ptr<ActionManager> manager_;
    // The model holds its tab weakly; the face lives as long as the conversation.
    std::shared_ptr<ShellTabFace> face_;
};

// The tab model's reading of an item of the conversation model.
ChatItem chatItemOf(const DebugOutputItem& item);

} // namespace kv::app
