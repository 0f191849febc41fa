#include "app/shell/ShellSendPath.h"

#include "app/account/AuthenticationManager.h"
#include "app/browser/URLLike.h"
#include "app/services/AgentSettings.h"

namespace kv::app {

AgentSwitches agentSwitchesOf(const AgentSettings* settings) {
    if (!settings)
        return {};
    return AgentSwitches{.isSystem1Enabled = settings->isSystem1Enabled(),
                         .isSystem2Enabled = settings->isSystem2Enabled(),
                         .allowSubtasks = settings->allowSubtasks(),
                         .use2LevelPlanner = settings->use2LevelPlanner()};
}

std::shared_ptr<const SendPathEnvironment> makeShellSendPath(ShellSendPathParts parts) {
    auto send = std::make_shared<SendPathEnvironment>();
    send->sessions = std::move(parts.sessions);
    send->admin = userDefaultsAdminReaders();
    send->agentSwitches = [settings = parts.agentSettings] { return agentSwitchesOf(settings); };
    send->isInternalUser = [authentication = parts.authentication] {
        return authentication && authentication->isInternalUser();
    };
    // The chat input's address test; it moves down to the browser layer later.
    send->isURLLike = [](std::string_view text) { return isURLLike(text); };
    // A whole agent run may block its job: each task gets a thread of the pool.
    send->agentQueue = std::make_shared<platform::WorkQueue>(platform::WorkQueue::Options{
        .kind = platform::WorkQueue::Kind::pooled, .maxThreads = 8, .name = "kv-agents"});
    return send;
}

} // namespace kv::app
