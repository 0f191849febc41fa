/*
 * Assembles the functions and the queue through which a tab's message reaches the agents.
 * Settings, sign-in state and model configuration are captured as plain pointers and read when a
 * function is called, so later changes take effect without a new send path, and the objects behind
 * them must outlive it.
 */
#include "app/shell/ShellSendPath.h"

#include "app/account/AuthenticationManager.h"
#include "app/browser/URLLike.h"
#include "app/services/AgentSettings.h"
#include "backend/model/ModelSettings.h"

namespace kv::app {

AgentSwitches agentSwitchesOf(const AgentSettings* settings) {
    if (!settings)
        return {};
    return AgentSwitches{.isSystem1Enabled = settings->isSystem1Enabled(),
                         .isSystem2Enabled = settings->isSystem2Enabled(),
                         .allowSubtasks = settings->allowSubtasks(),
                         .use2LevelPlanner = settings->use2LevelPlanner()};
}

std::optional<std::string> missingModelNotice(const llm::Configuration& configuration) {
    // An empty result means a task may go ahead; otherwise the text is what the chat shows.
    if (backend::ModelSettings::read(configuration).configured())
        return std::nullopt;
    return std::string(backend::noModelMessage);
}

std::shared_ptr<const SendPathEnvironment> makeShellSendPath(ShellSendPathParts parts) {
    auto send = std::make_shared<SendPathEnvironment>();
    send->sessions = std::move(parts.sessions);
    send->admin = userDefaultsAdminReaders();
    send->agentSwitches = [settings = parts.agentSettings] { return agentSwitchesOf(settings); };
    // Without a sign-in manager the test stops at the null pointer and answers false.
    send->isInternalUser = [authentication = parts.authentication] {
        return authentication && authentication->isInternalUser();
    };
    // Without a configuration missingSetup stays unset, so no task is held back for want of a
    // model.
    if (const auto* configuration = parts.modelConfiguration)
        send->missingSetup = [configuration] { return missingModelNotice(*configuration); };
    // The chat input's address test; it moves down to the browser layer later.
    send->isURLLike = [](std::string_view text) { return isURLLike(text); };
    // A whole agent run may block its job: each task gets a thread of the pool.
    send->agentQueue = std::make_shared<platform::WorkQueue>(platform::WorkQueue::Options{
        .kind = platform::WorkQueue::Kind::pooled, .maxThreads = 8, .name = "kv-agents"});
    return send;
}

} // namespace kv::app
