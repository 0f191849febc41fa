#pragma once
// The subtask machinery of a script runner (`swiftSubtask`, the `subtask` script, `setSubtaskStatus`
// and the patched `then`), installed through this interface so that the runner does not depend on
// the sub-tab sessions that run subtasks (they in turn make runners).

#include "app/agents/runners/SubtaskStatus.h"
#include "app/agents/runners/ThreadSafeDictionary.h"
#include "platform/script/ScriptContext.h"
#include "platform/script/ScriptThread.h"

#include <string>

namespace kv::app {

// What the machinery may use of its runner. Work that settles a script promise from another thread
// is posted to the runner's script thread.
struct SubtaskHost {
    ThreadSafeDictionary<std::string, SubtaskStatus>& subtasks;
    platform::ScriptThread& thread;
};

class SubtaskLauncher {
public:
    virtual ~SubtaskLauncher() = default;
    // On the script thread, while the runner is built: installs the functions and scripts.
    virtual void install(platform::ScriptContext& context, SubtaskHost host) = 0;
};

} // namespace kv::app
