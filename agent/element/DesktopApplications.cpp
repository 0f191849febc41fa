#include "agent/element/DesktopApplications.h"

#include "agent/Core/AgentEnvironment.h"

namespace kv::agent {

std::shared_ptr<Workspace> workspace() {
    if (auto current = agentEnvironment()->workspace)
        return current;
    static const std::shared_ptr<Workspace> none = std::make_shared<StaticWorkspace>();
    return none;
}

} // namespace kv::agent
