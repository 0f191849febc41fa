/*
 * Runs a JavaScript plan on a script thread of its own and returns its value, or the text of the
 * exception that ended it. run() resets the state of the run, evaluates the wrapped plan, and then
 * waits on the script thread until the action queue is empty, the time limit passes or the agent
 * stops. The plan reaches the tab, the model and the subtasks through native functions, which
 * count steps against one limit and refuse by throwing into the script. Asynchronous subtasks run
 * on task threads and post their results back, since script values are touched on the script
 * thread alone. mutex_ guards the state shared between these threads, and a generation number
 * keeps late work of an earlier run out of the current one.
 */
#include "app/agents/planner/PlanRunner.h"

#include "agent/Core/ReturnValueText.h"
#include "agent/Experimental/ScriptValues.h"
#include "agent/Utilities/StringUtilities.h"
#include "app/agents/runners/CustomJsonParse.h"
#include "app/agents/runners/ScriptArguments.h"
#include "app/agents/runners/ScriptAsk.h"
#include "app/agents/runners/ScriptValueBridge.h"
#include "app/agents/runners/SubtaskSlot.h"
#include "app/agents/system1/AgentChatItems.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"
#include "app/services/images/ImageCompression.h"
#include "platform/core/MainActor.h"
#include "platform/script/ScriptConversion.h"
#include "platform/script/ScriptEngine.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <future>

namespace kv::app {

namespace {

using agent::OutcomeType;
using llm::openai::ChatMessage;
using llm::openai::ContentPart;
using platform::NativeResult;
using platform::ScriptCall;
using platform::ScriptThrow;
using platform::ScriptValue;

// The function around the plan lets it use return at its top level. There is no line feed here, so
// the first line of the plan is also the first line of the evaluated script.
constexpr const char* wrapperStart = "(function(){ ";
constexpr long long imageMaxLength = 5000000;
// How often the end-of-run wait looks at the queue and the run flag when nothing wakes it.
constexpr auto actionPoll = std::chrono::seconds(1);

// The system message of ask() is this text, the current time from nowText() and personaEnd, in
// that order.
constexpr std::string_view personaStart =
    "I am Kevolta, a computer use agent that can browse the Internet. Now is ";
constexpr std::string_view personaEnd =
    ". My birthday is November 1, 2024. User asks me questions and I need you to provide a response "
    "pretending you were me, without prefacing or meta-commentary. Please ensure that all claims you make "
    "are supported by citations. Use URL links or reference sentences as citations wherever appropriate. "
    "Format your citations as shown in this example: "
    "The tallest mountain above sea level is Mount Everest [Search](https://www.example.com/search?q=tallest+"
    "mountain) or, According to [Mountains of the world](https://example.org/articles/mountains), it rises "
    "8,849 metres."
    " Make the citation title to be explicit and easy to understand. If no relevant source is available, "
    "clearly indicate that the claim is unsupported and suggest further research. Include keywords if you "
    "want to use part of the text content as citation.";

// The asyncSubtask prelude: every outcome settles the promise through resolve; only a throw of
// swiftSubtask itself (a runner without it, a stopped agent) rejects it.
constexpr const char* asyncSubtaskPrelude = R"(function asyncSubtask(input, returnType) {
    return new Promise((resolve, reject) => {
        // The native settles the promise through resolve, failures included.
        try {
            swiftSubtask(input, returnType, resolve, reject);
        } catch (error) {
            reject(error);
        }
    });
}
)";

// Natives return this inside std::unexpected, which makes the call throw in the script instead of
// giving a value.
ScriptThrow thrown(std::string_view message) {
    return ScriptThrow{std::string(message)};
}

// The characters pass through unsigned char because std::tolower is undefined for negative values,
// which bytes above 127 would give where char is signed.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Keeps empty lines and gives at least one element: "a\n" becomes "a" and "", and an empty text
// becomes one empty line. An index in the result therefore equals the number of line feeds before
// that line.
std::vector<std::string> splitAtLineFeeds(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// Uses the script's own string conversion, so a number or an object is accepted too, and a missing
// argument reads "undefined", as it would in JavaScript.
std::string rawText(const ScriptCall& call, std::size_t index) {
    JSCValue* raw = call.raw(index);
    return raw ? platform::takeGString(jsc_value_to_string(raw)) : std::string("undefined");
}

std::string downstreamNote(const std::string& code) {
    return "Here is downstream Javascript code that will use your output.  \n```javascript\n" + code +
           "\n```\nMake sure that your output is completely compatible with the downstream code.\n"
           "For example, if you produce JSON output, and the code assumes that the JSON has some keys or "
           "that "
           "some values are not nested dictionaries,\nyou need to ensure your output format allows the code "
           "to be run.";
}

// The value a failed asynchronous subtask resolves with, by its declared type.
ScriptValue emptyResult(std::string_view returnType) {
    // The value keeps the declared shape so that callbacks which loop over a list or read a member
    // do not throw after a failure. A type not named here, "string" included, gets the empty
    // string.
    if (returnType == "[string]" || returnType == "[number]")
        return ScriptValue(platform::ScriptArray{});
    if (returnType == "number")
        return ScriptValue(0.0);
    if (returnType == "boolean")
        return ScriptValue(false);
    if (returnType == "object")
        return ScriptValue(platform::ScriptObject{});
    return ScriptValue(std::string());
}

// The subtask's card title: the first 100 characters (whole UTF-8 sequences), "..." after a longer one.
std::string cardTitle(const std::string& input) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A byte of the form 10xxxxxx continues a UTF-8 sequence and is not counted, so a cut
        // falls on the first byte of a character.
        if ((static_cast<unsigned char>(input[i]) & 0xC0) == 0x80)
            continue;
        // Reached at the start of the 101st character: a text of 100 characters comes back whole,
        // one of 101 as its first 100 and the dots.
        if (characters == 100)
            return input.substr(0, i) + "...";
        ++characters;
    }
    return input;
}

} // namespace

// One asyncSubtask call. swiftSubtask fills it on the script thread before the task starts; after
// that it is only read, so it needs no lock.
struct PlanRunner::AsyncSubtask {
    std::string input;
    std::string returnType;
    // The queue key: the input and the call's serial number, unique in the runner.
    std::string key;
    // The run that queued the subtask, compared with generation_ before its outcome may change the
    // state of a run.
    std::uint64_t generation = 0;
    // Finds the resolve function of this call in resolvers_.
    std::uint64_t serial = 0;
};

std::string_view toString(ActionStatus status) {
    switch (status) {
    case ActionStatus::pending:
        return "pending";
    case ActionStatus::running:
        return "running";
    case ActionStatus::complete:
        return "complete";
    }
    // Reached only for a value outside the enumerators, which the switch leaves unhandled.
    return "pending";
}

// The engine is checked before the constructor runs, because the constructor already starts the
// script thread.
std::expected<std::unique_ptr<PlanRunner>, std::string> PlanRunner::create(PlanRunnerParts parts) {
    if (!platform::scriptEngineConfigured())
        return std::unexpected(std::string("the script engine is not configured"));
    return std::unique_ptr<PlanRunner>(new PlanRunner(std::move(parts)));
}

// The step count is held by shared pointer because the main-thread task of goback() may raise it
// after the runner has gone. It starts at zero here and run() does not reset it, so several runs
// of one runner share the limit.
PlanRunner::PlanRunner(PlanRunnerParts parts)
    : parts_(std::move(parts)), step_(std::make_shared<std::atomic<int>>(0)) {
    // The deleter does nothing, as the system clock is not owned by the runner.
    if (!parts_.clock)
        parts_.clock = std::shared_ptr<platform::Clock>(&platform::systemClock(), [](platform::Clock*) {});
    if (!parts_.memory)
        parts_.memory = std::make_shared<InactivePageMemory>();
    runSource_ = std::make_shared<platform::CancellationSource>(parts_.token);
    // An asynchronous subtask holds one of these threads from its start until its promise is
    // settled, including the time it waits for a slot. The questions of ask() and the page memory
    // use the same threads.
    tasks_ = std::make_unique<platform::BackgroundTasks>(platform::BackgroundTasks::Options{
        .name = "kv-plan-tasks", .maxThreads = 64, .parent = parts_.token});
    // The natives capture this, so the script thread must end before the runner does; the
    // destructor sees to that.
    thread_ = std::make_unique<platform::ScriptThread>(platform::ScriptThread::Options{
        .name = "kv-plan", .prepare = [this](platform::ScriptContext& context) { install(context); }});
}

// The order of the teardown matters: cancel the run, let the tasks end, release the script values
// on their own thread, then end that thread.
PlanRunner::~PlanRunner() {
    {
        std::lock_guard lock(mutex_);
        runSource_->cancel();
    }
    // The subtasks go first: one may wait for its resolve job, which the script thread still runs.
    // A stopped subtask may still be handing its tab back on the main thread: when that is this
    // thread, it is served while the subtasks end, or each would wait for the other.
    if (platform::MainActor::isMainThread())
        while (tasks_->waitFor({}, platform::systemClock(), std::chrono::milliseconds(5)) ==
               platform::BackgroundTasks::Wait::timedOut)
            g_main_context_iteration(nullptr, FALSE);
    // With the tasks gone, nothing can post another resolve to the script thread.
    tasks_.reset();
    // The resolve functions belong to the script context and are released on the thread that runs
    // it, while it still exists. resolvers_ is touched only there, which is why it has no lock.
    thread_->run([this](platform::ScriptContext&) { resolvers_.clear(); });
    thread_.reset();
}

// Fills a script context with everything a plan can call. The natives run on the script thread, so
// a native that blocks also holds back the plan and the resolves waiting to run.
void PlanRunner::install(platform::ScriptContext& context) {
    JSCContext* raw = context.raw();
    auto console = platform::adoptGObject(jsc_value_new_object(raw, nullptr, nullptr));
    auto log = platform::makeNativeFunction(context, "log",
                                            [this](const ScriptCall& call) { return consoleLog(call); });
    jsc_value_object_set_property(console.get(), "log", log.get());
    jsc_context_set_value(raw, "console", console.get());
    // Without a subtask executor neither function exists, which is why subtask() and
    // swiftSubtask() use parts_.subtasks without a test.
    if (parts_.subtasks) {
        platform::installNativeFunction(context, "swiftSubtask",
                                        [this](const ScriptCall& call) { return swiftSubtask(call); });
        platform::installNativeFunction(context, "subtask",
                                        [this](const ScriptCall& call) { return subtask(call); });
    }
    platform::installNativeFunction(context, "pageContent",
                                    [this](const ScriptCall& call) { return pageContent(call); });
    platform::installNativeFunction(context, "ask", [this](const ScriptCall& call) { return ask(call); });
    platform::installNativeFunction(context, "goback",
                                    [this](const ScriptCall& call) { return goback(call); });
    installCustomJSONParse(context);
    for (const auto& [name, native] : parts_.natives) {
        // ask and pageContent keep the runner's own versions installed above; click, setSlider and
        // type are not passed on to the plan from this list.
        if (name == "ask" || name == "click" || name == "pageContent" || name == "setSlider" ||
            name == "type")
            continue;
        // The name and the function are copied into the closure, since it lives as long as the
        // script context and not just for this pass of the loop.
        platform::installNativeFunction(context, name, [this, name, native](const ScriptCall& call) {
            return runBridgedPrimitive(name, native, call);
        });
    }
    // A failure here is only logged: the runner still works, but a plan that calls asyncSubtask
    // then throws.
    if (auto prelude = context.evaluate(asyncSubtaskPrelude); !prelude)
        Logger::error("the asyncSubtask prelude failed: " + prelude.error().message);
}

// ---- state

bool PlanRunner::agentStopped() const {
    // An agent stops in two ways: its token is cancelled, or the running flag of its tab is turned
    // off. Without a tab only the token counts.
    if (parts_.token.isCancelled())
        return true;
    return parts_.tab && !parts_.tab->agentIsRunning();
}

bool PlanRunner::isCurrentRun(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return generation == generation_;
}

// Entries are kept by key, so repeated calls with one key share an entry. Only completion wakes
// the end-of-run wait, because no other status can let it finish.
void PlanRunner::markAction(const std::string& key, ActionStatus status) {
    actionQueue_.set(key, status);
    if (status == ActionStatus::complete)
        nudge();
}

// The source is copied under the lock and cancelled outside it, so whatever the cancel sets off
// does not run with mutex_ held. Outside the end-of-run wait wake_ is null and this does nothing.
void PlanRunner::nudge() {
    std::shared_ptr<platform::CancellationSource> wake;
    {
        std::lock_guard lock(mutex_);
        wake = wake_;
    }
    if (wake)
        wake->cancel();
}

// The time is in UTC whatever the local zone is, in the form 2025-03-09 14:05:00 +0000, unless the
// parts supply their own text.
std::string PlanRunner::nowText() const {
    if (parts_.now)
        return parts_.now();
    const std::time_t now = std::chrono::system_clock::to_time_t(parts_.clock->wallNow());
    std::tm fields{};
    gmtime_r(&now, &fields);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &fields);
    return text;
}

bool PlanRunner::isRunning() const {
    return isRunning_.load();
}

// True from the start of a run until the script throws or one of its asynchronous subtasks is
// stopped before it begins.
bool PlanRunner::executionSuccessful() const {
    std::lock_guard lock(mutex_);
    return executionSuccessful_;
}

std::optional<std::string> PlanRunner::exceptionMessage() const {
    std::lock_guard lock(mutex_);
    return exceptionMessage_;
}

// It is -1 from the start of a run until the script throws. An asynchronous subtask stopped before
// it begins sets the exception message but leaves this as it is.
int PlanRunner::errorLineNumber() const {
    std::lock_guard lock(mutex_);
    return errorLineNumber_;
}

std::string PlanRunner::plannerCode() const {
    std::lock_guard lock(mutex_);
    return plannerCode_;
}

// The plan inside its wrapper, with one line feed more than the evaluated script;
// currentDownstreamCode() relies on that.
std::string PlanRunner::code() const {
    std::lock_guard lock(mutex_);
    return code_;
}

std::vector<platform::Image> PlanRunner::subtaskScreenshots() const {
    std::lock_guard lock(mutex_);
    return subtaskScreenshots_;
}

// Each subtask copies the mapping when it starts, so a new mapping reaches only the subtasks
// started after this call.
void PlanRunner::setSubtaskQueryCodeMapping(std::map<std::string, std::string> mapping) {
    std::lock_guard lock(mutex_);
    subtaskQueryCodeMapping_ = std::move(mapping);
}

// The answer to the latest ask(), failures included, and not the value the plan returned.
std::optional<ServerResult<std::string>> PlanRunner::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

// ---- exceptions and the run

void PlanRunner::handleException(const platform::ScriptError& error) {
    const std::string message = error.message.empty() ? "undefined error." : error.message;
    const int line = static_cast<int>(error.line);
    const int column = static_cast<int>(error.column);
    const std::string stack = error.stack.empty() ? "No stack trace available" : error.stack;
    {
        std::lock_guard lock(mutex_);
        errorLineNumber_ = line;
        exceptionMessage_ = "Exception: " + message + " at line " + std::to_string(line) +
                            ", column: " + std::to_string(column);
        executionSuccessful_ = false;
    }
    Logger::debug("JavaScript Error: " + message);
    Logger::debug("Line: " + std::to_string(line) + ", Column: " + std::to_string(column));
    Logger::debug("Stack trace: " + stack);
}

// Blocks its caller until the script and its queued actions have ended, so it must be called on a
// worker thread. The main thread has to stay free, among other things for the task that goback()
// posts to it.
PlanRunner::Result PlanRunner::run(const std::string& plan) {
    platform::MainActor::requireWorkerThread("PlanRunner::run");
    Logger::debug("JSContext: running is started.");
    isRunning_.store(true);
    // The line feed before the closing brackets keeps a plan that ends in a // comment from
    // commenting them out.
    const std::string script = wrapperStart + plan + "\n})()";
    {
        std::lock_guard lock(mutex_);
        // Raised under the same lock as the cancel below, so a subtask that the cancel ends
        // already finds its generation outdated and does not write its cancellation into the new
        // run.
        ++generation_;
        // The subtasks of an earlier run that still go on are stopped with it.
        runSource_->cancel();
        // A cancelled source stays cancelled, so each run needs a new one; it hangs on the agent's
        // token and ends with it.
        runSource_ = std::make_shared<platform::CancellationSource>(parts_.token);
        plannerCode_ = plan;
        // The extra line feed puts the wrapper on a line of its own. With script lines counted
        // from 1, line n of the script is then element n of this text split at line feeds.
        code_ = std::string(wrapperStart) + "\n" + plan + "\n})()";
        executionSuccessful_ = true;
        exceptionMessage_.reset();
        errorLineNumber_ = -1;
    }
    // Entries left by an earlier run would otherwise keep the end-of-run wait of this one going.
    actionQueue_.clear();
    failedAsyncSubtasks_.removeAll();
    // agentStopped() reads this flag, so it must be on before the first native is called. After a
    // cancelled token it is left alone, so that a stopped agent does not show as running.
    if (parts_.tab && !parts_.token.isCancelled())
        parts_.tab->setAgentIsRunning(true);
    Logger::debug("Planner code:\n" + script);

    agent::Value value = thread_->run([&](platform::ScriptContext& context) {
        agent::Value result;
        // An exception does not skip the wait below: asynchronous subtasks queued before the throw
        // are still seen to their end.
        if (auto evaluated = context.evaluate(script); !evaluated) {
            handleException(evaluated.error());
        } else {
            // A result with no counterpart among the agent's values becomes nil and is not an
            // error.
            result = agent::swiftValue(evaluated->toValue()).value_or(agent::Value());
            Logger::debug("Result from JavaScript: " + agent::stringifyValue(result));
        }
        waitForAllActions();
        return result;
    });
    isRunning_.store(false);
    Logger::debug("JSContext: running is finished.");
    std::lock_guard lock(mutex_);
    // Read only after the wait, since an asynchronous subtask stopped during it can still set the
    // message. The run then fails even though the script itself returned a value.
    if (exceptionMessage_) {
        Logger::warn("exceptionMessage: {" + *exceptionMessage_ + "}");
        return std::unexpected(*exceptionMessage_);
    }
    return value;
}

// Runs on the script thread after the plan's last line. Each pass runs the posted resolves, tests
// the limit and the stop, drops the completed actions and sleeps if some are left. The resolves
// come first because their callbacks may queue more subtasks, which the same pass must then see.
void PlanRunner::waitForAllActions() {
    const auto start = parts_.clock->now();
    platform::CancellationToken runToken;
    {
        std::lock_guard lock(mutex_);
        runToken = runSource_->token();
    }
    for (;;) {
        // Made before the queue is read: a change after the read wakes the sleep below.
        auto wake = std::make_shared<platform::CancellationSource>(runToken);
        {
            std::lock_guard lock(mutex_);
            wake_ = wake;
        }
        // The resolves posted so far run here, on the script thread.
        thread_->pumpUntil([] { return true; }, platform::CancellationToken());
        // Tested before the queue, so once the time is up the wait ends whatever the actions are
        // doing. The message also goes to the conversation if there is one.
        if (parts_.clock->now() - start >= parts_.actionWait) {
            Logger::debug(std::string(maxTimeText));
            if (parts_.actionManager) {
                ActionManager::MonologueMessage message;
                message.text = std::string(maxTimeText);
                message.owner = DebugOutputItemOwner::agent;
                parts_.actionManager->addMonologueMessage(std::move(message));
            }
            break;
        }
        if (agentStopped()) {
            Logger::debug("User requested cancel.");
            break;
        }
        // A copy is walked because the loop removes entries from the queue itself. An empty queue
        // leaves allComplete true, so a plan without open actions ends on the first pass.
        const auto snapshot = actionQueue_.snapshot();
        bool allComplete = true;
        for (const auto& [key, status] : snapshot) {
            if (status == ActionStatus::complete) {
                Logger::debug("Action {" + key + "} has finished.");
                actionQueue_.remove(key);
            } else {
                Logger::debug("Waiting for action " + key);
                allComplete = false;
            }
        }
        if (allComplete) {
            Logger::debug("All actions have finished.");
            break;
        }
        // Real time: a resolve, a completed action or a stop wakes the wait at once; the time limit
        // is counted on the clock.
        wake->token().waitFor(actionPoll);
    }
    // A stop, or the time limit, ends the subtasks still running.
    if (!actionQueue_.snapshot().empty()) {
        std::lock_guard lock(mutex_);
        runSource_->cancel();
    }
    // From here on a nudge finds no wait to wake.
    std::lock_guard lock(mutex_);
    wake_.reset();
}

// ---- console.log, pageContent, JSON

NativeResult PlanRunner::consoleLog(const ScriptCall& call) {
    // Logging is also a stopping point: once the agent is stopped, the next console.log throws and
    // so ends a plan that does not catch it. It uses up no step.
    if (agentStopped())
        return std::unexpected(thrown(cancelledText));
    const std::string text = joinedArguments(call);
    Logger::debug("console.log: " + text);
    markAction("console.log", ActionStatus::running);
    if (parts_.actionManager)
        parts_.actionManager->logAgentMessage(text, false, false);
    markAction("console.log", ActionStatus::complete);
    return ScriptValue();
}

NativeResult PlanRunner::pageContent(const ScriptCall&) {
    // With a limit of 3 the calls made at counts 0, 1 and 2 pass, and the one at 3 throws.
    if (step_->load() >= parts_.maxSteps) {
        Logger::debug("PlanRunner reached maximum number of steps.");
        return std::unexpected(thrown(maxStepsText));
    }
    markAction("pageContent()", ActionStatus::running);
    const agent::OutcomePtr outcome = parts_.pageContent ? parts_.pageContent() : nullptr;
    // A read that fails has used its step as well.
    step_->fetch_add(1);
    std::optional<platform::Image> screenshot;
    if (parts_.screenshot && parts_.actionManager && parts_.actionManager->browserTab())
        screenshot = parts_.screenshot();
    Logger::debug("Took screenshot inside pageContent.");
    const agent::Value value = outcome ? outcome->returnValue() : agent::Value();
    // A page value that is not a string gives an empty text.
    std::string text = value.string() ? *value.string() : std::string();
    std::string image;
    // No screenshot, or one that cannot be compressed, gives an empty string, which ask() takes to
    // mean that there is no image.
    if (screenshot)
        image = compressImageToBase64(*screenshot, imageMaxLength).value_or("");
    // Marked complete before the result is tested, so a failed read leaves no running entry for
    // the end-of-run wait.
    markAction("pageContent()", ActionStatus::complete);
    if (!outcome || outcome->result() != OutcomeType::success)
        return std::unexpected(thrown("Failed to get page content."));
    // The member names are those ask() looks for in its context, so a plan can hand this object
    // straight on.
    return ScriptValue(platform::ScriptObject{{"text", ScriptValue(std::move(text))},
                                              {"imageBase64", ScriptValue(std::move(image))}});
}

// ---- ask and goback

std::optional<std::string> PlanRunner::currentDownstreamCode(JSCContext* context) const {
    const int line = platform::currentScriptLine(context).value_or(-1);
    Logger::debug("Current lineNumber: " + std::to_string(line));
    std::vector<std::string> lines = splitAtLineFeeds(code());
    // An unknown line is -1 and gives no text, so ask() then sends its question without the note.
    if (line < 0 || static_cast<std::size_t>(line) >= lines.size())
        return std::nullopt;
    const auto current = static_cast<std::size_t>(line);
    lines[current] += " // current line";
    std::size_t last = lines.size() - 1;
    // The closing brackets belong to the wrapper and not to the plan, so they are left out.
    if (agent::trimWhitespaceAndNewlines(lines[last]) == "})()") {
        if (last == 0)
            return std::nullopt;
        --last;
    }
    if (last < current)
        return std::nullopt;
    std::string text;
    for (std::size_t i = current; i <= last; ++i) {
        if (i > current)
            text += '\n';
        text += lines[i];
    }
    return text;
}

// Turns the argument into chat messages, asks the model on a task thread and blocks the script
// until there is an answer. A plain string counts as an object with only a prompt.
NativeResult PlanRunner::ask(const ScriptCall& call) {
    Logger::debug("Start of ask()");
    if (step_->load() >= parts_.maxSteps) {
        Logger::debug("PlanRunner reached maximum number of steps.");
        return std::unexpected(thrown(maxStepsText));
    }
    const ScriptValue argument = call.value(0);
    auto refuse = [&](std::string_view message) -> NativeResult {
        Logger::error(std::string(message) + ": " + rawText(call, 0));
        return std::unexpected(thrown(message));
    };
    platform::ScriptObject question;
    if (const std::string* text = argument.string())
        question.set("prompt", ScriptValue(*text));
    else if (const platform::ScriptObject* object = argument.object())
        question = *object;
    else
        return refuse("Wrong argument for ask");
    const ScriptValue* promptValue = question.find("prompt");
    // Nothing has been sent or counted yet, so a refused argument costs no step.
    if (!promptValue || !promptValue->string())
        return refuse("Cannot find prompt in argument");
    const std::string& prompt = *promptValue->string();

    std::optional<std::string> note;
    // The model is shown the code that will use its answer, so that it can match the expected
    // format.
    if (auto downstream = currentDownstreamCode(call.context());
        downstream && !agent::trimWhitespaceAndNewlines(*downstream).empty()) {
        Logger::debug("downstreamCode: " + *downstream);
        note = downstreamNote(*downstream);
    }
    auto withNote = [&](std::string text) { return note ? text + "\n" + *note : text; };

    std::vector<ChatMessage> messages{
        ChatMessage::system(std::string(personaStart) + nowText() + std::string(personaEnd))};
    const ScriptValue* context = question.find("context");
    const platform::ScriptObject* contextObject = context ? context->object() : nullptr;
    const ScriptValue* contextText = contextObject ? contextObject->find("text") : nullptr;
    const ScriptValue* contextImage = contextObject ? contextObject->find("imageBase64") : nullptr;
    // A context object counts as page content only if each of its members is a string and both
    // text and imageBase64 are there. This test is what allows the later branch to read both
    // strings directly.
    bool allTexts = contextObject != nullptr;
    if (contextObject)
        for (const auto& member : *contextObject)
            allTexts = allTexts && member.value.string();
    if (allTexts && contextText && contextImage) {
        std::string text = withNote(prompt + "\nPage content:\n" + *contextText->string());
        // An empty image would make an invalid image part, so the text goes alone.
        if (contextImage->string()->empty())
            messages.push_back(ChatMessage::user(std::move(text)));
        else
            messages.push_back(ChatMessage::user(std::vector<ContentPart>{
                ContentPart::makeText(std::move(text)),
                ContentPart::makeImage("data:image/jpeg;base64," + *contextImage->string())}));
    } else if (context && context->string()) {
        Logger::debug("Input 'context' of ask is a String. Accepting it anyway.");
        messages.push_back(ChatMessage::user(withNote(prompt + "\nPage content:\n" + *context->string())));
    } else {
        // Also reached when a context was given but has another shape; the question is then sent
        // without it.
        Logger::debug("Input object of ask() has no context field.");
        messages.push_back(ChatMessage::user(withNote(prompt)));
    }

    // Tested after the messages are built, directly before the request, so a stop up to this point
    // sends nothing.
    if (agentStopped())
        return std::unexpected(thrown(cancelledText));
    markAction("ask()", ActionStatus::running);
    platform::CancellationToken runToken;
    {
        std::lock_guard lock(mutex_);
        runToken = runSource_->token();
    }
    // The question runs beside the script, which blocks until the answer, the time limit or a stop.
    auto answer = askBeside(parts_.chat, std::move(messages),
                            {*tasks_, *parts_.clock, parts_.askTimeout, runToken, "plan ask"});
    // The step counts whether the model answered, failed or ran out of time.
    step_->fetch_add(1);
    markAction("ask()", ActionStatus::complete);
    {
        std::lock_guard lock(mutex_);
        output_ = answer;
    }
    return askAnswerValue(answer);
}

// Only posts the move and returns undefined at once, without waiting for the tab.
NativeResult PlanRunner::goback(const ScriptCall&) {
    if (step_->load() >= parts_.maxSteps)
        return std::unexpected(thrown(maxStepsText));
    if (agentStopped())
        return std::unexpected(thrown(cancelledText));
    // The step is counted on the main thread once the tab has gone back; the task holds nothing of
    // the runner, which may be gone by then.
    platform::MainActor::post(
        [step = step_, goBack = parts_.goBack, memory = parts_.memory, manager = parts_.actionManager] {
            if (goBack)
                goBack();
            step->fetch_add(1);
            // Uses the shared background tasks and not tasks_, which ends with the runner.
            if (auto tab = manager ? manager->browserTab() : nullptr)
                platform::backgroundTasks().start(
                    "plan remember page",
                    [memory, tab](const platform::CancellationToken&) { memory->rememberPage(tab); });
        });
    return ScriptValue();
}

// ---- the primitives

NativeResult PlanRunner::runBridgedPrimitive(const std::string& name, const NativeFunction& native,
                                             const ScriptCall& call) {
    // Wraps a native of the parts for the script: it tests the limits, passes on the first
    // argument only, and turns the outcome into a script value or a throw.
    if (step_->load() >= parts_.maxSteps) {
        Logger::debug("PlanRunner reached maximum number of steps.");
        return std::unexpected(thrown(maxStepsText));
    }
    if (agentStopped())
        return std::unexpected(thrown(cancelledText));
    Logger::debug("Adding function " + name +
                  " Is main thread: " + (platform::MainActor::isMainThread() ? "true" : "false"));
    const agent::Value argument = agent::swiftValue(call.value(0)).value_or(agent::Value());
    // The argument is part of the key, so calls of one primitive with different arguments have
    // separate entries.
    const std::string key = name + "(" + agent::stringifyValue(argument) + ")";
    markAction(key, ActionStatus::running);
    // The stop may have come since the first test. The entry is completed before the throw so that
    // it does not hold up the end of the run.
    if (agentStopped()) {
        Logger::debug("PlanRunner canceled before running primitive " + name);
        markAction(key, ActionStatus::complete);
        return std::unexpected(thrown(cancelledText));
    }
    Logger::debug("Running primitive " + key);
    const agent::OutcomePtr outcome = native ? native(argument) : nullptr;
    // Started whatever the outcome was, and beside the script, which does not wait for it. The
    // closure holds the memory and the tab and nothing of the runner.
    if (parts_.actionManager)
        if (auto tab = parts_.actionManager->browserTab())
            tasks_->start("plan remember page",
                          [memory = parts_.memory, tab](const platform::CancellationToken&) {
                              memory->rememberPage(tab);
                          });
    Logger::debug("Result: " + (outcome ? agent::stringifyValue(agent::Value(outcome)) : std::string()));
    markAction(key, ActionStatus::complete);
    // Covers both an empty native and one that returned no outcome.
    if (!outcome)
        return std::unexpected(thrown("Exception in primitive " + name + ": result is nil, not OutcomeV2"));
    const auto messages = outcome->messages();
    Logger::debug("OutcomeV2.messages: " +
                  agent::stringifyValue(agent::Value(agent::List::strings(messages))));
    Logger::debug("OutcomeV2.returnValue: " + agent::stringifyValue(outcome->returnValue()));
    // Any result but success throws, with the last message of the outcome as the detail, so the
    // plan can catch it or end on it.
    if (outcome->result() != OutcomeType::success)
        return std::unexpected(thrown("Primitive " + name +
                                      " outcome: " + std::string(agent::caseName(outcome->result())) +
                                      ". \n" + (messages.empty() ? std::string() : messages.back())));
    const agent::Value value = outcome->returnValue();
    // A primitive that succeeds without a value gives the script an empty array.
    if (value.isNil())
        return ScriptValue(platform::ScriptArray{});
    return scriptValueOf(value);
}

// ---- subtasks

NativeResult PlanRunner::subtask(const ScriptCall& call) {
    // Runs the subtask to its end on the script thread, so the plan goes on only afterwards. A
    // plan that is itself in a sub-tab may not start another level.
    if (parts_.nesting == PlanNesting::subtab)
        return std::unexpected(thrown(nestedSubtaskText));
    if (step_->load() >= parts_.maxSteps) {
        Logger::debug("PlanRunner reached maximum number of steps.");
        return std::unexpected(thrown(maxStepsText));
    }
    if (agentStopped()) {
        Logger::debug("PlanRunner canceled before running subtask");
        return std::unexpected(thrown(cancelledText));
    }
    const std::string input = rawText(call, 0);
    const std::string returnType = rawText(call, 1);
    Logger::info("Running subtask: " + input);
    Logger::info("returnType: " + returnType);
    SubtaskExecution execution;
    execution.query = input;
    execution.returnType = returnType;
    execution.mode = parts_.defaultControlMode;
    execution.kind = SubtaskKind::blocking;
    // The subtask continues the plan's count and its final count is stored back below. Started at
    // 4 and ending at 7, it leaves the next native to compare 7 with the limit.
    execution.step = step_->load();
    execution.maxSteps = parts_.maxSteps;
    execution.maxSubtaskPlanningIterations = parts_.maxSubtaskPlanningIterations;
    platform::CancellationToken runToken;
    {
        // The inputs are copied under the lock and the subtask runs outside it, as it can take
        // long and the getters need the same mutex.
        std::lock_guard lock(mutex_);
        execution.plannerCode = plannerCode_;
        execution.codeMapping = subtaskQueryCodeMapping_;
        runToken = runSource_->token();
    }
    SubtaskExecutionResult result = parts_.subtasks->execute(execution, runToken);
    // A missing outcome is treated as a failure, so the code below can use it without a test.
    if (!result.outcome)
        result.outcome = agent::OutcomeV2::make(OutcomeType::failure);
    step_->store(result.step);
    std::optional<ScriptThrow> error;
    switch (result.outcome->result()) {
    case OutcomeType::canceled:
        error = thrown("Canceled subtask: " + input);
        break;
    case OutcomeType::timeout:
        error = thrown("Timeout during subtask: " + input);
        break;
    case OutcomeType::success:
        subtaskHistory_.completedSubtasks->append(input);
        break;
    default:
        // A model that could not be asked refuses every later request as well: the plan ends on it.
        if (const auto messages = result.outcome->messages();
            std::ranges::find(messages, std::string(modelFailureStatus)) != messages.end()) {
            error = thrown(std::string(modelFailureStatus) + " in subtask: " + input);
            break;
        }
        error = thrown("Failed to complete subtask: " + input);
        // Only an ordinary failure records the failed subtask; a cancel, a timeout or a model that
        // could not be asked does not.
        if (result.failedSubtask) {
            std::lock_guard lock(mutex_);
            subtaskHistory_.failedSubtask = result.failedSubtask;
        }
        break;
    }
    {
        // Screenshots are kept for failed subtasks too, so this comes before the throw.
        std::lock_guard lock(mutex_);
        for (auto& image : result.screenshots)
            subtaskScreenshots_.push_back(std::move(image));
    }
    const agent::Value value = result.outcome->returnValue();
    Logger::debug("Subtask {" + input + "} has the following return value: " + agent::stringifyValue(value));
    if (error)
        return std::unexpected(std::move(*error));
    return scriptValueOf(value);
}

NativeResult PlanRunner::swiftSubtask(const ScriptCall& call) {
    // Queues the subtask and returns at once; the promise made by the prelude is settled later
    // through settle(). The arguments are the input, the return type, resolve and reject, and the
    // last is not used here.
    if (parts_.nesting == PlanNesting::subtab)
        return std::unexpected(thrown(nestedSubtaskText));
    if (agentStopped())
        return std::unexpected(thrown(cancelledText));
    JSCValue* resolve = call.raw(2);
    if (!resolve || !jsc_value_is_function(resolve))
        return std::unexpected(thrown("swiftSubtask needs a resolve function"));
    auto job = std::make_shared<AsyncSubtask>();
    job->input = rawText(call, 0);
    job->returnType = rawText(call, 1);
    platform::CancellationToken runToken;
    {
        // The generation and the token are read under one lock, so both belong to the same run.
        std::lock_guard lock(mutex_);
        job->generation = generation_;
        job->serial = ++nextSubtask_;
        runToken = runSource_->token();
    }
    // The serial number separates calls with equal input: "find prices #1" and "find prices #2"
    // complete independently.
    job->key = job->input + " #" + std::to_string(job->serial);
    // The reference keeps the function from being collected after this call returns, until
    // settle() has used it.
    resolvers_[job->serial] = platform::retainGObject(resolve);
    // In the queue before the script goes on, so the end-of-run wait sees it.
    markAction(job->key, ActionStatus::pending);
    Logger::debug("Queued asyncSubtask {" + job->input + "} with returnType {" + job->returnType + "}");
    tasks_->start(
        "async subtask",
        [this, job](const platform::CancellationToken& token) { runAsyncSubtask(*job, token); }, runToken);
    return ScriptValue();
}

void PlanRunner::runAsyncSubtask(const AsyncSubtask& job, const platform::CancellationToken& token) {
    // Runs on a task thread. The slot comes from the executor's scheduler, and the subtask stays
    // pending in the queue while it waits for one.
    std::optional<SubtaskSlot> slot = SubtaskSlot::take(parts_.subtasks->scheduler(), token);
    if (!slot || token.isCancelled() || agentStopped()) {
        Logger::debug("PlanRunner canceled before running asyncSubtask");
        // A subtask stopped because a newer run began must not mark that run as failed.
        if (isCurrentRun(job.generation)) {
            std::lock_guard lock(mutex_);
            executionSuccessful_ = false;
            // The first message is kept, so a cancellation does not hide an exception the script
            // threw earlier.
            if (!exceptionMessage_)
                exceptionMessage_ =
                    "Exception: Error: " + std::string(cancelledText) + " at line 0, column: 0";
        }
        actionQueue_.remove(job.key);
        if (slot)
            slot->release();
        // The promise is settled even for a subtask that never ran, with an empty string whatever
        // its declared type; this also releases the stored resolve function.
        settle(job, ScriptValue(std::string()));
        // Removing an entry does not wake the end-of-run wait as completing one does.
        nudge();
        return;
    }
    markAction(job.key, ActionStatus::running);
    Logger::debug("Running asyncSubtask {" + job.input + "} with returnType {" + job.returnType + "}");
    ScriptValue result = runInSubtab(job, token);
    Logger::debug("asyncSubtask result: " +
                  agent::stringifyValue(agent::swiftValue(result).value_or(agent::Value())));
    // Returns once the resolve has been called or dropped on the script thread.
    settle(job, std::move(result));
    // After the resolve has run: subtasks its callbacks started are queued before this one completes.
    slot->release();
    markAction(job.key, ActionStatus::complete);
}

// Carries out one asynchronous subtask in a tab of its own. Failures come back as an empty value
// of the declared type, because the promise is settled through resolve in either case.
ScriptValue PlanRunner::runInSubtab(const AsyncSubtask& job, const platform::CancellationToken& token) {
    auto& host = *parts_.subtasks;
    const auto subtab = host.acquireSubtab();
    if (!subtab || !subtab->tab) {
        Logger::warn("No valid tab.");
        return emptyResult(job.returnType);
    }
    const auto& tab = subtab->tab;
    tab->setAgentIsRunning(true);
    const std::string cardID = host.startSubtaskCard(cardTitle(job.input), tab);
    // Only a newly made tab needs time to settle; a stop cuts the wait short through the token.
    if (subtab->created) {
        parts_.clock->sleep(parts_.subtabSettle, token);
        Logger::debug("Finished waiting for tab creation for subtask: " + job.input);
    }
    tab->inheritApiRequest();
    // An empty input asks for nothing but the tab. The running flag set above is turned off again
    // here, as on the way out after a real subtask.
    if (job.input.empty()) {
        tab->setAgentIsRunning(false);
        return ScriptValue(std::string(openedTabText));
    }
    SubtaskExecution execution;
    execution.query = job.input;
    execution.returnType = job.returnType;
    execution.mode = ControlMode::background;
    execution.kind = SubtaskKind::asynchronous;
    // The count starts at zero with a limit of its own, so parallel subtasks do not use up the
    // plan's steps.
    execution.step = 0;
    execution.maxSteps = parts_.asyncSubtaskMaxSteps;
    {
        std::lock_guard lock(mutex_);
        execution.plannerCode = plannerCode_;
        execution.codeMapping = subtaskQueryCodeMapping_;
    }
    SubtaskExecutionResult result = tab->execute(execution, token);
    tab->setAgentIsRunning(false);
    if (!result.outcome)
        result.outcome = agent::OutcomeV2::make(OutcomeType::failure);
    ScriptValue value;
    if (result.outcome->result() == OutcomeType::success) {
        Logger::debug("async subtask succeeded: {" + job.input + "}");
        tab->addMessage("I have completed a parallel subtask: " + job.input, PlanSubtab::RepeatInParent::yes);
        host.addCardAction(cardID, std::string(accomplishedText));
        const agent::Value returned = result.outcome->returnValue();
        // A success without a value resolves with a short text, so the script's callback still
        // receives a string.
        value = returned.isNil() ? ScriptValue(std::string("Subtask is done.")) : scriptValueOf(returned);
        subtaskHistory_.completedSubtasks->append(job.input);
    } else {
        const auto messages = result.outcome->messages();
        const std::string last = messages.empty() ? std::string() : messages.back();
        Logger::warn("Failed to complete async subtask: {" + job.input + "}. Last outcome: " + last);
        // A cancel by the user is not reported as a failure. The text is lowercased first, so
        // "User canceled" matches as well.
        if (lowercase(last).find("user cancel") == std::string::npos && host.userIsInternal())
            tab->addMessage("I failed to complete the parallel subtask: " + job.input,
                            PlanSubtab::RepeatInParent::no);
        host.markReusable(tab);
        Logger::debug("Marked subtab as reusable.");
        // run() clears this list, so a late failure of an earlier run must not enter it.
        if (isCurrentRun(job.generation))
            failedAsyncSubtasks_.append(job.input);
        value = emptyResult(job.returnType);
    }
    std::lock_guard lock(mutex_);
    for (auto& image : result.screenshots)
        subtaskScreenshots_.push_back(std::move(image));
    return value;
}

// Hands a result from a task thread to the script and waits until it has been delivered. It must
// not be called on the script thread, which would then wait for its own job.
void PlanRunner::settle(const AsyncSubtask& job, ScriptValue result) {
    auto called = std::make_shared<std::promise<void>>();
    auto done = called->get_future();
    thread_->post([this, serial = job.serial, generation = job.generation, result = std::move(result),
                   called](platform::ScriptContext& context) {
        auto found = resolvers_.find(serial);
        if (found != resolvers_.end()) {
            // Taken out of the map before the call, because the callback may start subtasks that
            // add entries to the same map.
            auto resolve = std::move(found->second);
            resolvers_.erase(found);
            // A resolve of an earlier run is dropped: that run's script has ended.
            if (isCurrentRun(generation)) {
                auto argument = platform::makeScriptValue(context.raw(), result);
                JSCValue* arguments[] = {argument.get()};
                auto returned = platform::adoptGObject(jsc_value_function_callv(resolve.get(), 1, arguments));
                // The exception is cleared so that it does not stay pending in the context and
                // show up in later script calls. A throwing callback is only logged and does not
                // fail the run.
                if (JSCException* exception = jsc_context_get_exception(context.raw())) {
                    Logger::error(std::string("a resolve callback threw: ") +
                                  jsc_exception_get_message(exception));
                    jsc_context_clear_exception(context.raw());
                }
            }
        }
        // Set also when the resolve was dropped or not found, or the task thread would wait
        // forever.
        called->set_value();
    });
    // Wakes the end-of-run wait, which may be asleep on the script thread, so that it runs the job
    // just posted.
    nudge();
    done.wait();
}

} // namespace kv::app
