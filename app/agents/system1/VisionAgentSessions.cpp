/*
 * Runs vision tasks on a tab and hands all other work unchanged to the agents it wraps. A vision
 * task opens the desktop, builds a new agent on the main thread, runs it on the calling thread and
 * releases it on the main thread again. If the desktop or the agent cannot be had, the task ends
 * with a log line and the caller is not told.
 */
#include "app/agents/system1/VisionAgentSessions.h"

#include "app/agents/sensors/Memory.h"
#include "app/browser/BrowserTab.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

namespace kv::app {

VisionAgentSessions::VisionAgentSessions(std::shared_ptr<AgentSessions> agents, VisionAgentServices services)
    : agents_(std::move(agents)), services_(std::move(services)) {}

void VisionAgentSessions::performSession(BrowserTab& tab, const SessionRequest& request,
                                         const platform::CancellationToken& token) {
    agents_->performSession(tab, request, token);
}

void VisionAgentSessions::explainBestMatch(BrowserTab& tab, const SavedAction& action) {
    agents_->explainBestMatch(tab, action);
}

void VisionAgentSessions::runVisionAgent(BrowserTab& tab, const VisionRequest& request,
                                         const platform::CancellationToken& token) {
    Logger::warn("experiemental vision only agent");
    // Without an openDesktop function this check is passed over; VisionAgent::create still refuses
    // a tab that has no agent environment.
    if (services_.openDesktop && !services_.openDesktop()) {
        Logger::error("The vision agent has no desktop to act on; task not run");
        return;
    }
    // Capturing by reference works because the call waits for the lambda's result.
    auto made = platform::MainActor::run([&]() -> std::expected<std::unique_ptr<VisionAgent>, std::string> {
        VisionAgentParts parts;
        parts.controlMode = request.controlMode;
        parts.allowSubtasks = request.allowSubtasks;
        parts.useOrvane1 = request.useOrvane1;
        parts.maxSteps = request.maxSteps;
        // The tab must already be owned by a shared_ptr, or shared_from_this() throws.
        parts.tab = tab.shared_from_this();
        // A null conversation is not caught here: create() turns it into the error logged below.
        parts.manager = services_.conversationOf ? services_.conversationOf(tab) : nullptr;
        parts.memory = std::make_shared<Memory>(services_.agentSettings, MemoryActivation::active);
        parts.agentSettings = services_.agentSettings;
        parts.server = services_.server;
        parts.languageServer = services_.languageServer;
        parts.geminiKey = services_.geminiKey;
        parts.measureNetwork = services_.measureNetwork;
        parts.allowForegroundControl = services_.allowForegroundControl;
        parts.userSystemPrompt = services_.userSystemPrompt;
        parts.token = token;
        return VisionAgent::create(std::move(parts));
    });
    if (!made) {
        Logger::error("no vision agent:", made.error());
        return;
    }
    (*made)->run(request.query);
    // The agent holds the tab: it goes on the main thread.
    platform::MainActor::run(
        [agent = std::shared_ptr<VisionAgent>(std::move(*made))]() mutable { agent.reset(); });
}

} // namespace kv::app
