#pragma once
// Stand-in until the controllers' Scheduler (app/control/Scheduler.h) lands: the limit on agent
// tasks running at once, which every shown window copies from the agent settings.

namespace kv::app {

struct Scheduler {
    int runningTasks = 0;
    int maxConcurrentTasks = 5;
};

} // namespace kv::app
