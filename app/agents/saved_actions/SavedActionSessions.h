#pragma once
// The send path's agents with saved-action replays: sessions and the vision-only agent go to the
// agents given, and a replay of a saved action runs on the replay's own worker in the tab it names.

#include "app/agents/planner/BrowserPlanner.h"
#include "app/agents/saved_actions/SavedActionReplay.h"
#include "app/browser/AgentSessions.h"
#include "platform/core/WorkQueue.h"

#include <functional>
#include <memory>

namespace kv::app {

class AgentSettings;

class SavedActionSessions final : public AgentSessions {
public:
    // The conversation model of a tab (none: the tab is not replayed into).
    using ConversationOf = std::function<std::shared_ptr<ActionManager>(const BrowserTab&)>;
    // Opens the agents' desktop unless it is open; false when it cannot be (worker thread).
    using OpenDesktop = std::function<bool()>;

    // planRunners makes the plan runner of a replay's planner road.
    SavedActionSessions(std::shared_ptr<AgentSessions> agents, BookmarkManager& bookmarks,
                        ReplayServices services, ConversationOf conversationOf,
                        std::shared_ptr<AgentSettings> agentSettings, OpenDesktop openDesktop,
                        PlanRunnerMaker planRunners);
    ~SavedActionSessions() override;

    void performSession(BrowserTab& tab, const SessionRequest& request,
                        const platform::CancellationToken& token) override;
    void runVisionAgent(BrowserTab& tab, const VisionRequest& request,
                        const platform::CancellationToken& token) override;
    // Main thread: starts the replay and returns.
    void explainBestMatch(BrowserTab& tab, const SavedAction& action) override;

    SavedActionReplay& replay() { return replay_; }
    // Waits until the replays started so far have ended.
    void waitForReplays();

private:
    std::shared_ptr<AgentSessions> agents_;
    SavedActionReplay replay_;
    ConversationOf conversationOf_;
    std::shared_ptr<AgentSettings> agentSettings_;
    OpenDesktop openDesktop_;
    PlanRunnerMaker planRunners_;
    platform::WorkQueue replays_{{.name = "kv-replays"}};
};

} // namespace kv::app
