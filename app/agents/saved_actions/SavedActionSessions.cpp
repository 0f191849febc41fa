/*
 * Passes sessions and vision runs straight on to the agents it was given, and puts replays of
 * saved actions on its own work queue. The caller's thread looks up the conversation and builds
 * the replay tab; the queued task then opens the desktop and runs the replay.
 */
#include "app/agents/saved_actions/SavedActionSessions.h"

#include "app/agents/saved_actions/BrowserReplayTab.h"
#include "app/browser/BrowserTab.h"
#include "app/services/Logger.h"

namespace kv::app {

SavedActionSessions::SavedActionSessions(std::shared_ptr<AgentSessions> agents, BookmarkManager& bookmarks,
                                         ReplayServices services, ConversationOf conversationOf,
                                         std::shared_ptr<AgentSettings> agentSettings,
                                         OpenDesktop openDesktop, PlanRunnerMaker planRunners)
    : agents_(std::move(agents)), replay_(bookmarks, std::move(services)),
      conversationOf_(std::move(conversationOf)), agentSettings_(std::move(agentSettings)),
      openDesktop_(std::move(openDesktop)), planRunners_(std::move(planRunners)) {}

// Queued tasks hold a raw this. replays_ is the last member declared, so it is destroyed first,
// before the replay_ and openDesktop_ its tasks use.
SavedActionSessions::~SavedActionSessions() {
    replays_.cancelAll();
}

void SavedActionSessions::performSession(BrowserTab& tab, const SessionRequest& request,
                                         const platform::CancellationToken& token) {
    agents_->performSession(tab, request, token);
}

void SavedActionSessions::runVisionAgent(BrowserTab& tab, const VisionRequest& request,
                                         const platform::CancellationToken& token) {
    agents_->runVisionAgent(tab, request, token);
}

// Does nothing for a tab without a conversation, or when no lookup was given.
void SavedActionSessions::explainBestMatch(BrowserTab& tab, const SavedAction& action) {
    auto conversation = conversationOf_ ? conversationOf_(tab) : nullptr;
    if (!conversation)
        return;
    // Holds the tab weakly: a tab closed meanwhile is neither kept nor let go on the worker.
    auto replayTab = makeBrowserReplayTab(tab.shared_from_this(), conversation, agentSettings_, planRunners_);
    // The action is captured by value, as the caller's reference may be gone when the task runs. A
    // desktop that cannot be opened is only logged; the replay still goes ahead.
    replays_.post([this, replayTab, action](const platform::CancellationToken&) {
        // The replay's program acts on the tab through the agents' desktop.
        if (openDesktop_ && !openDesktop_())
            Logger::error("The replay has no desktop to act on");
        (void)replay_.explainBestMatch(*replayTab, action);
    });
}

void SavedActionSessions::waitForReplays() {
    replays_.waitIdle();
}

} // namespace kv::app
