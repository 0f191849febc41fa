#pragma once
// Runs one JavaScript program that a multi-step agent wrote against one tab. The runner owns a script
// thread with one context in which it installs the shared natives (every one but `ask`, each
// wrapped with the step limit, the stop check, page memory, the monologue line "executing" and the
// conversion of its outcome), `console.log`, its own `pageContent`, `ask`, `goback`, `summarize` and
// `workingMemory`, the `JSON.parse` the creator injects, and an exception handler.
//
// A failed native throws "<name>: <case>. \n<last message>" into the program; the step limit throws
// "Reached maximum number of steps." and a stopped agent "cancelled by request". run blocks its
// worker thread (never the main thread) and ends with the completion value, the text of the uncaught
// exception, "Disengaged agent per user request." when `ask` found the agent stopped, or the unknown
// error text. The run flag is cleared at the end of every run.

#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"
#include "app/agents/runners/PageMemory.h"
#include "app/agents/runners/ScriptAsk.h"
#include "app/agents/runners/ScriptNatives.h"
#include "app/agents/runners/ScriptTab.h"
#include "app/services/server/LLMError.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Image.h"
#include "platform/core/WorkQueue.h"
#include "platform/script/ScriptContext.h"
#include "platform/script/ScriptFunction.h"
#include "platform/script/ScriptThread.h"

#include <atomic>
#include <chrono>
#include <climits>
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

// What `pageContent` reads of the tab: the web view's accessibility tree as XML-like text and its
// screenshot (absent when none could be taken).
struct System2PageSnapshot {
    std::string treeXML;
    std::optional<platform::Image> screenshot;
};

// Replaces the context's JSON.parse; empty: the engine's own parser stays.
using JSONParseInstaller = std::function<void(platform::ScriptContext&)>;

// One question to the language service (goal controller_ask, model gemini-2.0-flash), ending when
// the token is cancelled.
using System2Chat = ScriptChat;

struct System2RunnerParts {
    // The tab's conversation (messages, monologue); may be absent.
    std::shared_ptr<ActionManager> actionManager;
    // The run flag; absent without a tab.
    std::shared_ptr<ScriptTab> tab;
    // makeNativeFunctions on the runner's controller; its "ask" is not installed.
    NativeTable natives;
    // Absent: an inactive memory.
    std::shared_ptr<PageMemory> memory;
    // The program the runner was made for; `ask` shows it to the model.
    std::optional<std::string> code;
    int step = 0;
    int maxSteps = INT_MAX;
    // After a page-load wait of at most 5 s: the page's tree and screenshot, absent without a tab or
    // a page element.
    std::function<std::optional<System2PageSnapshot>()> pageSnapshot;
    // The controller's getPageContent (the page's XML with links) for `summarize`.
    std::function<agent::OutcomePtr()> pageText;
    // askNative on the controller, for `summarize`.
    std::function<agent::OutcomePtr(const agent::Value&)> askNative;
    // The question of `ask`.
    System2Chat chat;
    // Runs on the main thread: the tab goes back one page; absent without a tab.
    std::function<void()> goBack;
    JSONParseInstaller installJSONParse;
    // The session's token.
    platform::CancellationToken token;
    // Absent: the system clock.
    std::shared_ptr<platform::Clock> clock;
    // Absent: now's standard text form from the clock.
    std::function<std::string()> now;
    std::chrono::milliseconds askTimeout{std::chrono::seconds(90)};
    std::chrono::milliseconds memoryTimeout{std::chrono::seconds(10)};
};

class System2Runner {
public:
    // The completion value, or the failure text.
    using Result = std::expected<agent::Value, std::string>;

    static constexpr std::string_view maxStepsText = "Reached maximum number of steps.";
    static constexpr std::string_view cancelledText = "cancelled by request";
    static constexpr std::string_view disengagedText = "Disengaged agent per user request.";
    static constexpr std::string_view unknownErrorText = "An unknown error happened. Disengaging the agent.";
    static constexpr long long imageMaxLength = 5000000;

    // Fails (instead of ending the process) when no script context can be made.
    static std::expected<std::unique_ptr<System2Runner>, std::string> create(System2RunnerParts parts);
    ~System2Runner();
    System2Runner(const System2Runner&) = delete;
    System2Runner& operator=(const System2Runner&) = delete;

    Result run(const std::string& program);

    int step() const { return step_->load(); }
    int maxSteps() const { return parts_.maxSteps; }
    bool isRunning() const { return isRunning_.load(); }
    bool userRequestedCancel() const { return userRequestedCancel_.load(); }
    bool executionSuccessful() const;
    std::optional<std::string> exceptionMessage() const;
    // The last reply (or error) of `ask`.
    std::optional<ServerResult<std::string>> output() const;

private:
    explicit System2Runner(System2RunnerParts parts);
    void install(platform::ScriptContext& context);
    platform::NativeResult callShared(const std::string& name, const NativeFunction& native,
                                      const platform::ScriptCall& call);
    platform::NativeResult consoleLog(const platform::ScriptCall& call);
    platform::NativeResult pageContent(const platform::ScriptCall& call);
    platform::NativeResult ask(const platform::ScriptCall& call);
    platform::NativeResult goback(const platform::ScriptCall& call);
    platform::NativeResult summarize(const platform::ScriptCall& call);
    platform::NativeResult workingMemory(const platform::ScriptCall& call);
    bool agentStopped() const;
    void handleException(const platform::ScriptError& error);
    void addMonologueAction(std::string action, bool paraphrase);
    std::string nowText() const;

    System2RunnerParts parts_;
    std::shared_ptr<std::atomic<int>> step_; // shared with goback's main-thread task
    std::atomic<bool> isRunning_{false};
    std::atomic<bool> userRequestedCancel_{false};

    mutable std::mutex mutex_;
    bool executionSuccessful_ = true;                 // guarded by mutex_
    std::optional<std::string> exceptionMessage_;     // guarded by mutex_
    std::optional<ServerResult<std::string>> output_; // guarded by mutex_

    // Memory and monologue updates, in order, off the program's path.
    std::unique_ptr<platform::WorkQueue> background_;
    // Declared last: the script thread goes first, so no native runs once the rest starts going.
    std::unique_ptr<platform::ScriptThread> thread_;
};

} // namespace kv::app
