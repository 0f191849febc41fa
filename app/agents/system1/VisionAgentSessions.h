#pragma once
// The send path's agents with the vision-only agent built in: a vision task runs a new VisionAgent
// on the tab; sessions and saved-action replays go to the agents given.

#include "app/agents/system1/VisionAgent.h"
#include "app/browser/AgentSessions.h"

#include <functional>
#include <memory>

namespace kv::app {

struct VisionAgentServices {
    // Opens the agents' desktop unless it is open; false when it cannot be (worker thread).
    std::function<bool()> openDesktop;
    KevoltaServer* server = nullptr;
    const LanguageServer* languageServer = nullptr;
    std::shared_ptr<AgentSettings> agentSettings;
    std::function<std::string()> geminiKey;
    std::function<NetworkReading()> measureNetwork;
    std::function<bool()> allowForegroundControl;
    std::function<std::optional<std::string>()> userSystemPrompt;
    // The conversation model of a tab (none: no vision run in it).
    std::function<std::shared_ptr<ActionManager>(const BrowserTab&)> conversationOf;
};

class VisionAgentSessions final : public AgentSessions {
public:
    VisionAgentSessions(std::shared_ptr<AgentSessions> agents, VisionAgentServices services);

    void performSession(BrowserTab& tab, const SessionRequest& request,
                        const platform::CancellationToken& token) override;
    void runVisionAgent(BrowserTab& tab, const VisionRequest& request,
                        const platform::CancellationToken& token) override;
    void explainBestMatch(BrowserTab& tab, const SavedAction& action) override;

private:
    std::shared_ptr<AgentSessions> agents_;
    VisionAgentServices services_;
};

} // namespace kv::app
