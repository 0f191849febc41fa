#pragma once
// Runs the JavaScript programs that models and saved actions write for one tab. The runner owns a
// script thread with one context; before any program runs it installs `console`, `pageContent`,
// `setTimeout`/`clearTimeout`, `summarize`, the ten natives and the subtask machinery. Globals and
// undeclared variables of a program live on in the context for the next run.
//
// A run wraps the program in "(function(){ ... })()", evaluates it on the script thread, waits for
// its subtasks (at most subtaskWait) and for its pending step records (at most stepRecordWait), and
// reports the rendered completion value or the text of the uncaught exception. Every script action
// leaves a Transition in `trajectory`. A run refuses the main thread; it takes the session's
// token: with the token cancelled it fails at once with "cancelled by request" and leaves the tab's
// run flag alone. A run sets the tab's run flag and clears it at its end, unless the flag was already
// set (a session's), which it then leaves set. Natives check the token, the stop request and the
// tab's run flag before they act.
//
// A runaway pure-script loop is ended by the engine's watchdog (ScriptEngine.h); the run then fails
// with "Exception: script time limit exceeded".

#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"
#include "app/agents/records/Transition.h"
#include "app/agents/runners/PageMemory.h"
#include "app/agents/runners/ScriptNatives.h"
#include "app/agents/runners/ScriptTab.h"
#include "app/agents/runners/SubtaskLauncher.h"
#include "app/agents/runners/SubtaskStatus.h"
#include "app/agents/runners/ThreadSafeDictionary.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/WorkQueue.h"
#include "platform/script/ScriptContext.h"
#include "platform/script/ScriptFunction.h"
#include "platform/script/ScriptThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class ActionManager;

struct JSAgentRunnerParts {
    // The tab's conversation (observations, messages, the external client); may be absent.
    std::shared_ptr<ActionManager> actionManager;
    // Navigation and the run flag; absent without a tab.
    std::shared_ptr<ScriptTab> tab;
    // The table of makeNativeFunctions on the tab's dispatcher.
    NativeTable natives;
    // The dispatcher's getPageContent.
    std::function<agent::OutcomePtr()> pageContent;
    // askNative on the dispatcher.
    std::function<agent::OutcomePtr(const agent::Value& question)> ask;
    // Absent: an inactive memory.
    std::shared_ptr<PageMemory> memory;
    // Absent: no subtask functions.
    std::shared_ptr<SubtaskLauncher> subtasks;
    // The session's token (also the one the natives were made with).
    platform::CancellationToken token;
    // Absent: the system clock.
    std::shared_ptr<platform::Clock> clock;
    std::chrono::milliseconds stepRecordWait{std::chrono::seconds(5)};
    std::chrono::milliseconds subtaskWait{std::chrono::seconds(600)};
};

class JSAgentRunner {
public:
    // The rendered completion value, or the exception text.
    using Outcome = std::expected<std::string, std::string>;

    static constexpr std::string_view cancelledText = "cancelled by request";
    static constexpr std::string_view timeLimitText = "Exception: script time limit exceeded";

    // Fails (instead of ending the process) when no script context can be made.
    static std::expected<std::unique_ptr<JSAgentRunner>, std::string> create(JSAgentRunnerParts parts);
    ~JSAgentRunner();
    JSAgentRunner(const JSAgentRunner&) = delete;
    JSAgentRunner& operator=(const JSAgentRunner&) = delete;

    Outcome run(const std::string& code);
    // Converts the completion value by the declared return type; neither waits for subtasks nor
    // touches the tab's run flag.
    agent::OutcomePtr run(const std::string& code, std::string_view returnType);

    // Asks the running program to stop: its next native call throws "cancelled by request".
    void requestCancel();
    bool userRequestedCancel() const;
    bool isRunning() const;
    bool executionSuccessful() const;
    std::optional<std::string> exceptionMessage() const;
    int errorLineNumber() const;
    std::vector<Transition> trajectory() const;
    std::vector<std::string> outputMessage() const;
    std::string code() const;
    // The runner never clears its trajectory and log lines; an owner that reads one run at a time
    // clears them.
    void clearRecords();
    ThreadSafeDictionary<std::string, SubtaskStatus>& subtasks() { return subtasks_; }
    // The value run(code, returnType) reports for undeclared types; the runner never sets it.
    void setResult(agent::Value value);

    // On the script thread, inside a native: the program line that calls it.
    std::optional<std::string> currentLine(JSCContext* context) const;
    // Waits for the step records started so far; false when the time ran out first.
    bool waitForStepRecords(std::chrono::milliseconds limit);

private:
    explicit JSAgentRunner(JSAgentRunnerParts parts);
    void install(platform::ScriptContext& context);
    void installBridge(platform::ScriptContext& context, const std::string& name, NativeFunction native);
    platform::NativeResult callNative(const std::string& name, const NativeFunction& native,
                                      const platform::ScriptCall& call);
    platform::NativeResult consoleLog(const platform::ScriptCall& call);
    platform::NativeResult pageContent(const platform::ScriptCall& call);
    platform::NativeResult summarize(const platform::ScriptCall& call);
    platform::NativeResult setTimeout(const platform::ScriptCall& call);
    bool cancelled() const;
    void handleException(const platform::ScriptError& error);
    enum class Forward { yes, no };
    void recordScriptStep(std::string action, std::string outcome, Forward forward);
    void drainStepRecords(const platform::CancellationToken& token);
    void waitForSubtasks(const platform::CancellationToken& token);
    std::string lineOr(JSCContext* context, const std::function<std::string()>& fallback) const;
    std::shared_ptr<ConversationTab> conversationTab() const;

    JSAgentRunnerParts parts_;
    ThreadSafeDictionary<std::string, SubtaskStatus> subtasks_;

    mutable std::mutex mutex_;
    std::condition_variable recordsDone_;
    bool userRequestedCancel_ = false;            // guarded by mutex_
    bool isRunning_ = false;                      // guarded by mutex_
    bool executionSuccessful_ = true;             // guarded by mutex_
    std::optional<std::string> exceptionMessage_; // guarded by mutex_
    int errorLineNumber_ = -1;                    // guarded by mutex_
    std::vector<Transition> trajectory_;          // guarded by mutex_
    std::vector<std::string> outputMessage_;      // guarded by mutex_
    std::string code_;                            // guarded by mutex_
    std::vector<std::string> codeLines_;          // code_ split at line breaks; guarded by mutex_
    agent::Value result_;                         // guarded by mutex_
    int pendingRecords_ = 0;                      // guarded by mutex_
    struct PendingStep {
        std::string action;
        std::string outcome;
        bool forward;
    };
    std::deque<PendingStep> stepQueue_; // guarded by mutex_
    bool drainScheduled_ = false;       // guarded by mutex_

    // Step records, memory updates and external reports, in order, off the script's path.
    std::unique_ptr<platform::WorkQueue> background_;
    // Declared last: the script thread goes first, so no native runs once the rest starts going.
    std::unique_ptr<platform::ScriptThread> thread_;
};

} // namespace kv::app
