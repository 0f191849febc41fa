#pragma once
// What a tab needs of its conversation. The conversation itself lives in a layer above the tab
// model; the program hands each Browser a factory for it, and tests a fake.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class BrowserTab;

enum class ChatItemOwner { user, agent };
std::string_view toString(ChatItemOwner owner);

enum class ChatItemType {
    regular,
    recommendation,
    system1success,
    system2success,
    replayFinish,
    website,
    error,
    signin,
    accessibility,
    versionUpdate,
    loading,
    monologue,
    subtask,
    modelSetup
};
std::string_view toString(ChatItemType type);

// One item of the conversation as the tab reads it.
struct ChatItem {
    ChatItemOwner owner = ChatItemOwner::user;
    std::string message;
    ChatItemType type = ChatItemType::regular;
    bool hidden = false;
    bool active = true; // a monologue still taking lines
};

class TabConversation {
public:
    virtual ~TabConversation() = default;
    // The tab that owns the conversation, given once as it starts; a conversation that keeps no back
    // reference to its tab has nothing to do.
    virtual void attachTab(const std::shared_ptr<BrowserTab>& tab) { (void)tab; }
    // The items, oldest first, as they stand now.
    virtual std::vector<ChatItem> items() const = 0;
    // Adds text to the conversation (into the open monologue when there is one).
    virtual void addMonologueMessage(const std::string& text) = 0;
    // Adds text as the person's own message (the send path's record of what was typed).
    virtual void addUserMessage(const std::string& text) { addMonologueMessage(text); }
    // Adds the agent's message that tasks need a model set up first, with its button to the settings.
    virtual void addModelSetupNotice(const std::string& text) { addMonologueMessage(text); }
    // Asks for suggested tasks unless the chat already holds some.
    virtual void ensureRecommendations() = 0;
    // The monologue item of the parent tab that a sub-tab reports to.
    virtual void setMonologueIDInParentTab(std::optional<std::string> id) = 0;
    // Changes the items in place in one store operation: items other writers add meanwhile are
    // neither lost nor seen half-changed. Only `hidden` and `active` changes are kept.
    virtual void updateItems(const std::function<void(std::vector<ChatItem>&)>& mutation) = 0;
    // Starts the trajectory of a new agent run.
    virtual void beginRun() = 0;
    // The session the conversation reports to; empty before the first.
    virtual std::string currentSessionId() const = 0;
};

using TabConversationFactory = std::function<std::unique_ptr<TabConversation>()>;

} // namespace kv::app
