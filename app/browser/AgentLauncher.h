#pragma once
// The send path of a tab: every message typed or sent to a tab comes here. It retires the
// conversation's finished items, records the message, and then opens it as an address, shows the
// saved action it names, or starts an agent on it. One agent runs per tab at a time; a task sent
// meanwhile is refused with a popover and put back into the chat input. While the environment says
// something must be set up first (no model), a task gets that notice in the chat instead of a run.
//
// Main thread. The agent's own task runs on the environment's agent queue; it reads the page there
// (waiting for the main thread at most the environment's mainThreadWait) and clears the tab's run
// state on the main thread when it ends.

#include "app/browser/TabConversation.h"
#include "app/services/server/SavedAction.h"
#include "platform/core/Image.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

class BrowserTab;

class AgentLauncher {
public:
    static constexpr const char* emptyMessageText = "Message cannot be empty.";
    static constexpr const char* agentRunningText = "Agent is currently running, please try later";

    // Handles text; done runs once the message is recorded and, for a task, the agent started or
    // refused (not for an address, whose load decides later).
    static void sendMessage(const std::shared_ptr<BrowserTab>& tab, const std::string& text,
                            const std::optional<SavedAction>& bestMatch, std::function<void()> done = {});
    // Starts an agent on query with the page image taken just before (none for a failed address)
    // and the conversation so far; refuses while one runs.
    static void startAgent(const std::shared_ptr<BrowserTab>& tab, const std::string& query,
                           std::optional<platform::Image> image, const std::string& context);
};

// The conversation as a new message finds it: finished runs' items hidden, monologues closed.
void retireFinishedItems(std::vector<ChatItem>& items);

} // namespace kv::app
