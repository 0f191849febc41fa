/*
 * Keeps the two mode switches opposite by letting each one's change write the other. The mutual
 * calls end because a coupling runs on only when its write changed a stored value.
 */
#include "app/account/views/AgentModeCoupling.h"

namespace kv::app {

bool AgentModeCoupling::write(const AgentSwitch<bool>& s, bool value) {
    const bool changed = settings_.read(s) != value;
    settings_.write(s, value);
    return changed;
}

void AgentModeCoupling::setSingleAgent(bool on) {
    if (write(agent_switches::isSystem1Enabled, on))
        system1Changed(on);
}

void AgentModeCoupling::setMultiAgent(bool on) {
    if (write(agent_switches::use2LevelPlanner, on))
        twoLevelPlannerChanged(on);
}

void AgentModeCoupling::system1Changed(bool on) {
    const bool plannerChanged = write(agent_switches::use2LevelPlanner, !on);
    write(agent_switches::isSystem2Enabled, on);
    // With both on, turning single-agent off finds the planner already on, so it stops here with
    // only the planner on.
    if (plannerChanged)
        twoLevelPlannerChanged(!on);
}

void AgentModeCoupling::twoLevelPlannerChanged(bool on) {
    const bool system1Changed_ = write(agent_switches::isSystem1Enabled, !on);
    write(agent_switches::isSystem2Enabled, !on);
    if (system1Changed_)
        system1Changed(!on);
}

} // namespace kv::app
