#pragma once
// The subtask machinery of the script runner: a program's `subtask(request)` opens a sub-tab under
// the runner's tab and runs the request there as a session of its own, resolving the promise with
// the session's answer. Installs `swiftSubtask`, the `subtask` script, `setSubtaskStatus` and the
// `then` patch that makes the run wait for promise callbacks.
//
// Each call has its own store entry (the request and a serial number), so two subtasks with the same
// request never share one. A subtask waits for a scheduler slot (waking when one is given back),
// holds it until its promise is settled and gives it back once on every path. Subtasks run under
// children of the runner's token: a Stop ends their slot waits and their sessions. A launcher made
// for a runner inside a sub-tab refuses subtasks at once. One launcher serves one runner.

#include "app/agents/runners/SubtaskLauncher.h"
#include "app/control/Scheduler.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/GObjectPtr.h"
#include "platform/script/ScriptFunction.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

// A sub-tab opened for one subtask; the session services know what is behind it.
class SubtaskTab {
public:
    virtual ~SubtaskTab() = default;
};

struct SubtabSessions {
    // Opens a blank sub-tab under the runner's tab, not selected; nothing when no tab can be had.
    std::function<std::shared_ptr<SubtaskTab>()> openSubtab;
    // Runs the request as a worker session in the sub-tab, showing "Starting subtask for " + request
    // there first; the session's answer, or none. Returns when the session ends or the token is
    // cancelled.
    std::function<std::optional<std::string>(SubtaskTab& subtab, const std::string& request,
                                             const platform::CancellationToken& token)>
        performSubtask;
};

enum class SubtaskNesting { topLevel, subtab };

struct SubtabSubtaskLauncherParts {
    // The application's scheduler; it outlives the launcher.
    Scheduler* scheduler = nullptr;
    SubtabSessions sessions;
    SubtaskNesting nesting = SubtaskNesting::topLevel;
};

class SubtabSubtaskLauncher final : public SubtaskLauncher {
public:
    static constexpr std::string_view openedTabText = "Opened a new tab.";
    static constexpr std::string_view noAnswerText =
        "(Having a hard time obtaining results from my subtasks)";
    static constexpr std::string_view nestedText = "Subtasks cannot start subtasks.";

    explicit SubtabSubtaskLauncher(SubtabSubtaskLauncherParts parts);
    ~SubtabSubtaskLauncher() override;

    void install(platform::ScriptContext& context, SubtaskHost host) override;
    void runStarts() override;
    void stop() override;

private:
    struct Job;
    platform::NativeResult startSubtask(const platform::ScriptCall& call);
    void runSubtask(const Job& job, const platform::CancellationToken& token);
    std::string perform(const Job& job, const platform::CancellationToken& token);
    void settle(const Job& job, std::string answer);

    SubtabSubtaskLauncherParts parts_;
    std::optional<SubtaskHost> host_;
    std::atomic<std::uint64_t> nextSerial_{0};
    // The resolve functions not yet called; script thread only.
    std::map<std::uint64_t, platform::GObjectPtr<JSCValue>> resolvers_;
    std::unique_ptr<platform::BackgroundTasks> tasks_;
};

} // namespace kv::app
