#pragma once
// What the send path of a tab needs of the application: the agents, the settings it reads, the
// address test of the chat input and the queue the agent tasks run on.

#include "app/browser/AgentSessions.h"
#include "platform/core/WorkQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// The agent switches as they stand when a task starts.
struct AgentSwitches {
    bool isSystem1Enabled = true;
    bool isSystem2Enabled = true;
    bool allowSubtasks = false;
    bool use2LevelPlanner = false;
};

// The administrators' settings: for a signed-in internal user the stored value, for everyone else
// the built-in default; none when neither gives one. Any thread.
struct AdminSettingReaders {
    std::function<std::optional<bool>(std::string_view key)> boolValue;
    std::function<std::optional<int>(std::string_view key)> intValue;
    std::function<std::optional<System2AgentOption>()> system2Option;
};

struct SendPathEnvironment {
    std::shared_ptr<AgentSessions> sessions; // required for tasks
    AdminSettingReaders admin;
    std::function<AgentSwitches()> agentSwitches;
    // Whether the signed-in user is one of the internal users; false when nobody is signed in.
    std::function<bool()> isInternalUser;
    // Whether the chat-input text is an address to open rather than a task.
    std::function<bool(std::string_view text)> isURLLike;
    // What the user has to set up before any agent can run (the chat's notice, shown instead of the
    // run); none when runs can start. Asked on the main thread as each task starts.
    std::function<std::optional<std::string>()> missingSetup;
    // Where agent tasks run: a queue whose jobs may block for a whole run.
    std::shared_ptr<platform::WorkQueue> agentQueue;
};

// The readers of the application's user defaults (internal users' stored values, else the built-in
// ones), and the internal-user test of the signed-in user.
AdminSettingReaders userDefaultsAdminReaders();
bool signedInUserIsInternal();

// The step limit of the plan runner for the "adminMaxSteps" value: the value when it is positive,
// else 200 (an internal user without the setting reads 0, which would give a runner no step).
int planRunnerMaxSteps(std::optional<int> adminMaxSteps);
// The step limit of the session agent: the value when it is greater than 10, else 200.
int sessionMaxSteps(std::optional<int> adminMaxSteps);

} // namespace kv::app
