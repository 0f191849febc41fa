#pragma once
// The subtask machinery of a script runner (`swiftSubtask`, the `subtask` script, `setSubtaskStatus`
// and the patched `then`), installed through this interface so that the runner does not depend on
// the sub-tab sessions that run subtasks (they in turn make runners).

#include "app/agents/runners/SubtaskStatus.h"
#include "app/agents/runners/ThreadSafeDictionary.h"
#include "platform/script/ScriptContext.h"
#include "platform/script/ScriptThread.h"

#include <functional>
#include <string>

namespace kv::app {

// What the machinery may use of its runner. Work that settles a script promise from another thread
// is posted to the runner's script thread.
struct SubtaskHost {
    ThreadSafeDictionary<std::string, SubtaskStatus>& subtasks;
    // Queues a job on the runner's script thread (the thread itself is still being made while the
    // machinery is installed, so it is reached only through this).
    std::function<void(platform::ScriptThread::Job)> post;
    // The runner's token: the subtasks run under children of it, so a Stop reaches them.
    platform::CancellationToken token;
};

class SubtaskLauncher {
public:
    virtual ~SubtaskLauncher() = default;
    // On the script thread, while the runner is built: installs the functions and scripts.
    virtual void install(platform::ScriptContext& context, SubtaskHost host) = 0;
    // On the script thread, as each run of the runner starts: the promises of earlier runs are
    // forgotten, so a subtask of an earlier run that ends late never calls back into that run's
    // script while this one runs.
    virtual void runStarts() {}
    // Before the runner's script thread goes: ends the subtasks still running and waits for them,
    // so that none hands a result to a thread that is gone.
    virtual void stop() {}
};

} // namespace kv::app
