#pragma once
// What the chat panel and the task input need of a browser tab: its input state, its run state
// with the agent's task, its sub-tabs, its conversation and the send path. BrowserTab provides it
// through an adapter; tests pass a fake.
//
// The program's adapter forwards sendMessage to BrowserTab::sendMessage (the send path). Main thread
// only.

#include "app/services/DebugOutputItem.h"
#include "app/services/server/SavedAction.h"
#include "platform/core/Published.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class ActionManager;

class ChatTab {
public:
    virtual ~ChatTab() = default;

    virtual platform::Published<std::string>& query() = 0;
    virtual platform::Published<std::optional<std::string>>& inputPopoverText() = 0;
    virtual const platform::Published<bool>& agentIsRunning() const = 0;
    virtual void setAgentIsRunning(bool running) = 0;
    // Observes agentIsRunning (its value is written only through setAgentIsRunning).
    virtual sigc::connection observeAgentIsRunning(std::function<void(bool)> observer) = 0;
    virtual void setIsBlankTab(bool blank) = 0;
    // Cancels the agent's task when there is one.
    virtual void cancelAgentTask() = 0;
    virtual std::vector<std::shared_ptr<ChatTab>> children() const = 0;
    // The page address; none for a blank tab.
    virtual std::optional<std::string> url() const = 0;
    virtual std::optional<std::string> faviconUrl() const = 0;

    // The tab's conversation.
    virtual void appendChatItem(DebugOutputItem item) = 0;
    virtual std::shared_ptr<ActionManager> actionManager() const = 0;

    // Replays action when its title equals text ignoring case, opens URL-like text, else starts the
    // tab's agent; an empty text shows "Message cannot be empty." over the field for a second.
    virtual void sendMessage(const std::string& text, const std::optional<SavedAction>& action) = 0;
};

using ChatTabPtr = std::shared_ptr<ChatTab>;

} // namespace kv::app
