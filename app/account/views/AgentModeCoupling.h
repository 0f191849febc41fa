#pragma once
// The two agent modes the quick settings offer, as stored switch combinations:
//
//   mode                 isSystem1Enabled  isSystem2Enabled  use2LevelPlanner
//   single-agent (S0)    true              true              false
//   multi-agent (S1)     false             false             true
//
// Flipping either mode switch writes it and then runs the coupling of that switch; a coupling write
// that changes the other switch runs the other's coupling once more, so any stored combination
// (both on, both off) settles into one of the two modes after one flip. allowSubtasks is never
// touched. Only a person's flip runs the coupling: values found when the panel opens, or written by
// another window, are shown as they are.

#include "app/services/AgentSettings.h"

namespace kv::app {

class AgentModeCoupling {
public:
    explicit AgentModeCoupling(AgentSettings& settings) : settings_(settings) {}

    // The "Single-agent mode (S0)" switch turned to on.
    void setSingleAgent(bool on);
    // The "Multi-agent mode (S1)" switch turned to on.
    void setMultiAgent(bool on);

private:
    void system1Changed(bool on);
    void twoLevelPlannerChanged(bool on);
    // Writes the switch; true when its stored value changed.
    bool write(const AgentSwitch<bool>& s, bool value);

    AgentSettings& settings_;
};

} // namespace kv::app
