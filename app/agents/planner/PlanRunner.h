#pragma once
// Runs the JavaScript plans that the planner writes for one tab. The runner owns a script thread with
// one context, reused by every run, in which it installs `console.log`, `pageContent`, `ask`,
// `goback`, the tolerant `JSON.parse`, the primitives `open`, `sleep`, `wait`, `press`, `scroll` and
// `showhtml`, and, with a subtask host (a browser), the blocking `subtask` and `swiftSubtask` behind
// the script's `asyncSubtask`.
//
// A run wraps the plan in "(function(){ ... })()" so that plan line N is script line N, evaluates it
// on the script thread, then waits (at most actionWait) until every queued action is complete: the
// resolves of asynchronous subtasks are jobs posted to the script thread and run inside that wait.
// One step budget (maxSteps) covers every run of a runner. The stop signal is the tab's run flag
// turning false or the runner's token being cancelled; natives then throw "Cancelled by user", the
// wait ends with "User requested cancel.", and the asynchronous subtasks of the run, which run under
// child tokens, are stopped with it.
//
// run blocks its worker thread (never the main thread).

#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"
#include "app/agents/planner/PlanActionStatus.h"
#include "app/agents/planner/PlanSubtaskHost.h"
#include "app/agents/records/ReplanInfo.h"
#include "app/agents/runners/PageMemory.h"
#include "app/agents/runners/ScriptAsk.h"
#include "app/agents/runners/ScriptNatives.h"
#include "app/agents/runners/ScriptTab.h"
#include "app/agents/runners/ThreadSafeDictionary.h"
#include "app/browser/ControlMode.h"
#include "app/services/ThreadSafeArray.h"
#include "app/services/server/LLMError.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Image.h"
#include "platform/script/ScriptContext.h"
#include "platform/script/ScriptFunction.h"
#include "platform/script/ScriptThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class ActionManager;

// The question of `ask` (goal orvane1_high_level_ask, model gemini2flash), ending when the token is
// cancelled.
using PlanChat = ScriptChat;

// Where the runner runs: a runner inside a sub-tab may not start subtasks of its own (it would wait
// for a slot its parent holds).
enum class PlanNesting { topLevel, subtab };

struct PlanRunnerParts {
    // The tab's conversation (log lines, messages); may be absent.
    std::shared_ptr<ActionManager> actionManager;
    // The run flag; absent without a tab (then nothing is ever cancelled by it).
    std::shared_ptr<ScriptTab> tab;
    // makeNativeFunctions on the runner's controller; only the six primitives are installed.
    NativeTable natives;
    // The controller's getPageContent("xml").
    std::function<agent::OutcomePtr()> pageContent;
    // The tab's screenshot (waits at most 5 s); absent without a tab or a picture.
    std::function<std::optional<platform::Image>()> screenshot;
    PlanChat chat;
    // Runs on the main thread: the tab goes back one page; absent without a tab.
    std::function<void()> goBack;
    // Absent: an inactive memory.
    std::shared_ptr<PageMemory> memory;
    // Absent: a runner without a browser (no `subtask`, no `swiftSubtask`).
    std::shared_ptr<PlanSubtaskHost> subtasks;
    PlanNesting nesting = PlanNesting::topLevel;
    ControlMode defaultControlMode = ControlMode::background;
    int maxSteps = 200;
    std::optional<int> maxSubtaskPlanningIterations;
    // The session's token; every run and every subtask runs under a child of it.
    platform::CancellationToken token;
    // Absent: the system clock.
    std::shared_ptr<platform::Clock> clock;
    // Absent: now's standard text form from the clock.
    std::function<std::string()> now;
    std::chrono::milliseconds actionWait{std::chrono::seconds(600)};
    std::chrono::milliseconds askTimeout{std::chrono::seconds(90)};
    // The wait after a new sub-tab is made, before its executor starts (the page loads meanwhile).
    std::chrono::milliseconds subtabSettle{std::chrono::seconds(4)};
    // The executor steps an asynchronous subtask may take.
    int asyncSubtaskMaxSteps = 30;
};

class PlanRunner {
public:
    // The plan's return value, or the text of its uncaught exception.
    using Result = std::expected<agent::Value, std::string>;

    static constexpr std::string_view maxStepsText = "Reached maximum number of steps.";
    static constexpr std::string_view cancelledText = "Cancelled by user";
    static constexpr std::string_view nestedSubtaskText = "Subtasks cannot start subtasks.";
    static constexpr std::string_view maxTimeText = "Max time exceeded. Disengaging.";
    static constexpr std::string_view launchingText = "Launching parallel subtask";
    static constexpr std::string_view accomplishedText = "Mission accomplished!";
    static constexpr std::string_view openedTabText = "Opened a new tab.";

    // Fails (instead of ending the process) when no script context can be made.
    static std::expected<std::unique_ptr<PlanRunner>, std::string> create(PlanRunnerParts parts);
    // Cancels the subtasks still running and waits for them to return.
    ~PlanRunner();
    PlanRunner(const PlanRunner&) = delete;
    PlanRunner& operator=(const PlanRunner&) = delete;

    Result run(const std::string& plan);

    bool isRunning() const;
    int step() const { return step_->load(); }
    int maxSteps() const { return parts_.maxSteps; }
    bool executionSuccessful() const;
    std::optional<std::string> exceptionMessage() const;
    int errorLineNumber() const;
    std::string plannerCode() const;
    // The plan as wrapped for line lookup: "(function(){ \n" + plan + "\n})()".
    std::string code() const;
    SubtaskHistory& subtaskHistory() { return subtaskHistory_; }
    // Inputs of the asynchronous subtasks of the current run that did not succeed.
    std::vector<std::string> failedAsyncSubtasks() const { return failedAsyncSubtasks_.elements(); }
    std::vector<platform::Image> subtaskScreenshots() const;
    void setSubtaskQueryCodeMapping(std::map<std::string, std::string> mapping);
    // The action queue of the current run (keys are unique per call of an asynchronous subtask).
    std::map<std::string, ActionStatus> actionQueue() const { return actionQueue_.snapshot(); }
    // The last reply (or error) of `ask`.
    std::optional<ServerResult<std::string>> output() const;

private:
    explicit PlanRunner(PlanRunnerParts parts);
    struct AsyncSubtask;
    void install(platform::ScriptContext& context);
    platform::NativeResult consoleLog(const platform::ScriptCall& call);
    platform::NativeResult pageContent(const platform::ScriptCall& call);
    platform::NativeResult ask(const platform::ScriptCall& call);
    platform::NativeResult goback(const platform::ScriptCall& call);
    platform::NativeResult subtask(const platform::ScriptCall& call);
    platform::NativeResult swiftSubtask(const platform::ScriptCall& call);
    platform::NativeResult runBridgedPrimitive(const std::string& name, const NativeFunction& native,
                                               const platform::ScriptCall& call);
    std::optional<std::string> currentDownstreamCode(JSCContext* context) const;
    void runAsyncSubtask(const AsyncSubtask& job, const platform::CancellationToken& token);
    platform::ScriptValue runInSubtab(const AsyncSubtask& job, const platform::CancellationToken& token);
    // Hands the result to the script's resolve function on the script thread and waits until it has
    // been called (or dropped, when the subtask belongs to an earlier run).
    void settle(const AsyncSubtask& job, platform::ScriptValue result);
    bool isCurrentRun(std::uint64_t generation) const;
    void markAction(const std::string& key, ActionStatus status);
    // Wakes the end-of-run wait.
    void nudge();
    bool agentStopped() const;
    void handleException(const platform::ScriptError& error);
    void waitForAllActions();
    std::string nowText() const;

    PlanRunnerParts parts_;
    std::shared_ptr<std::atomic<int>> step_; // shared with goback's main-thread task
    std::atomic<bool> isRunning_{false};
    ThreadSafeDictionary<std::string, ActionStatus> actionQueue_;
    SubtaskHistory subtaskHistory_;
    ThreadSafeArray<std::string> failedAsyncSubtasks_;

    mutable std::mutex mutex_;
    bool executionSuccessful_ = true;                            // guarded by mutex_
    std::optional<std::string> exceptionMessage_;                // guarded by mutex_
    int errorLineNumber_ = -1;                                   // guarded by mutex_
    std::string plannerCode_;                                    // guarded by mutex_
    std::string code_;                                           // guarded by mutex_
    std::vector<platform::Image> subtaskScreenshots_;            // guarded by mutex_
    std::map<std::string, std::string> subtaskQueryCodeMapping_; // guarded by mutex_
    std::optional<ServerResult<std::string>> output_;            // guarded by mutex_
    std::uint64_t generation_ = 0;                               // the current run; guarded by mutex_
    std::uint64_t nextSubtask_ = 0;                              // guarded by mutex_
    // The run's own source: a child of the session's token, cancelled when the run is stopped.
    std::shared_ptr<platform::CancellationSource> runSource_; // guarded by mutex_
    // Cancelled to wake the end-of-run wait early; guarded by mutex_.
    std::shared_ptr<platform::CancellationSource> wake_;
    // The resolve functions of the asynchronous subtasks not yet settled; script thread only.
    std::map<std::uint64_t, platform::GObjectPtr<JSCValue>> resolvers_;

    // The asynchronous subtasks still running; the destructor cancels and waits for them.
    std::unique_ptr<platform::BackgroundTasks> tasks_;
    // Declared last: the script thread goes first, so no native runs once the rest starts going.
    std::unique_ptr<platform::ScriptThread> thread_;
};

} // namespace kv::app
