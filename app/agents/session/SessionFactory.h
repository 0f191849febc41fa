#pragma once
// Where the script runners' subtasks get their sessions. A subtask of a tab's script opens a sub-tab
// and runs its request there as a session of its own (a worker, with the subtask executor as its
// slower agent, in the background, without subtasks or the two-level planner); the runner's
// machinery holds this interface, and the program registers the session agents' implementation
// with it, so that the runners never depend on the sessions that in turn make runners.

#include "platform/core/Cancellation.h"

#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class BrowserTab;

class SessionFactory {
public:
    virtual ~SessionFactory() = default;
    // Worker thread: builds the sub-tab's runners and a worker session on it, shows "Starting subtask
    // for " + request in the sub-tab's conversation and performs the request with an empty context.
    // The session's answer, or none. Returns when the run ends or the token is cancelled.
    virtual std::optional<std::string> performSubtask(const std::shared_ptr<BrowserTab>& subTab,
                                                      const std::string& request,
                                                      const platform::CancellationToken& token) = 0;
};

} // namespace kv::app
