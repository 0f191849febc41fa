#include "agent/element/DesktopApplications.h"

#include "agent/Core/AgentEnvironment.h"

namespace kv::agent {

std::shared_ptr<DesktopApplications> workspace(const AgentEnvironment& environment) {
    if (auto current = environment.workspace)
        return current;
    static const std::shared_ptr<DesktopApplications> none = std::make_shared<StaticDesktopApplications>();
    return none;
}

} // namespace kv::agent
