/*
 * Runs a generated program in a script engine on its own thread and keeps a record of what it did.
 * Each bridged call passes through callNative, which checks for a stop, calls the native, queues a
 * step and turns a failed outcome into a script exception. A serial background queue turns the
 * queued steps into trajectory entries, so the script does not wait for page captures. The script
 * thread, the queue and the callers share the run's state under mutex_, which is released before
 * anything that may block.
 */
#include "app/agents/runners/JSAgentRunner.h"

#include "agent/Core/ReturnValueText.h"
#include "agent/Experimental/ScriptValues.h"
#include "app/agents/runners/ScriptArguments.h"
#include "app/agents/runners/ScriptReturnType.h"
#include "app/agents/runners/ScriptValueBridge.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/conversation/ExternalResponse.h"
#include "app/conversation/SDKCommunicator.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"
#include "platform/script/ScriptConversion.h"
#include "platform/script/ScriptEngine.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>

namespace kv::app {

namespace {

using agent::OutcomeType;
using platform::NativeResult;
using platform::ScriptCall;
using platform::ScriptThrow;
using platform::ScriptValue;

// handleException compares the engine's message with this text exactly; a match is reported as the
// time limit instead of as an exception with a position.
constexpr std::string_view watchdogMessage = "JavaScript execution terminated.";
constexpr const char* scriptWrapperStart = "(function(){ ";

bool reportsScreenshot(std::string_view name) {
    return name == "open" || name == "click" || name == "type" || name == "press";
}

// The text split at line breaks (a last line without a break included).
std::vector<std::string> linesOf(const std::string& text) {
    // Empty lines are kept, since currentLine uses line numbers as indexes: "a\n\nb" gives "a", ""
    // and "b". A final line break adds no entry, so "a\n" gives just "a", and an empty text gives
    // no lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// A log item whose text is made only when the line is written: the bridge's debug lines cost nothing
// while nobody reads them.
template <typename Make> class LazyText {
public:
    explicit LazyText(Make make) : make_(std::move(make)) {}
    friend std::ostream& operator<<(std::ostream& out, const LazyText& text) { return out << text.make_(); }

private:
    Make make_;
};

} // namespace

std::expected<std::unique_ptr<JSAgentRunner>, std::string> JSAgentRunner::create(JSAgentRunnerParts parts) {
    // Checked before construction, so a missing engine comes back as an error text and no thread
    // or queue has been started.
    if (!platform::scriptEngineConfigured())
        return std::unexpected(std::string("the script engine is not configured"));
    return std::unique_ptr<JSAgentRunner>(new JSAgentRunner(std::move(parts)));
}

JSAgentRunner::JSAgentRunner(JSAgentRunnerParts parts) : parts_(std::move(parts)) {
    // The system clock is not owned here, hence the deleter that does nothing.
    if (!parts_.clock)
        parts_.clock = std::shared_ptr<platform::Clock>(&platform::systemClock(), [](platform::Clock*) {});
    if (!parts_.memory)
        parts_.memory = std::make_shared<InactivePageMemory>();
    // Made before the script thread, because the natives installed there post to this queue. It is
    // serial, so steps enter the trajectory in the order they were queued.
    background_ = std::make_unique<platform::WorkQueue>(
        platform::WorkQueue::Options{.kind = platform::WorkQueue::Kind::serial, .name = "kv-script-rec"});
    thread_ = std::make_unique<platform::ScriptThread>(platform::ScriptThread::Options{
        .name = "kv-script", .prepare = [this](platform::ScriptContext& context) { install(context); }});
}

JSAgentRunner::~JSAgentRunner() {
    // The order matters: subtasks post jobs to the script thread, and script calls post to the
    // background queue, so each producer is stopped before the queue it feeds. Jobs on both
    // threads hold this, so both must be gone before the other members are destroyed.
    if (parts_.subtasks)
        parts_.subtasks->stop();
    thread_.reset();
    background_.reset();
}

// Fills the script's global object on behalf of the script thread's prepare step. The natives
// capture this, which is why the destructor ends that thread before the members go away.
void JSAgentRunner::install(platform::ScriptContext& context) {
    JSCContext* raw = context.raw();
    auto console = platform::adoptGObject(jsc_value_new_object(raw, nullptr, nullptr));
    auto log = platform::makeNativeFunction(context, "log",
                                            [this](const ScriptCall& call) { return consoleLog(call); });
    auto error = platform::makeNativeFunction(context, "error", [](const ScriptCall& call) -> NativeResult {
        std::printf("console.error: %s\n", joinedArguments(call).c_str());
        return ScriptValue();
    });
    jsc_value_object_set_property(console.get(), "log", log.get());
    jsc_value_object_set_property(console.get(), "error", error.get());
    jsc_context_set_value(raw, "console", console.get());

    platform::installNativeFunction(context, "pageContent",
                                    [this](const ScriptCall& call) { return pageContent(call); });
    platform::installNativeFunction(context, "setTimeout",
                                    [this](const ScriptCall& call) { return setTimeout(call); });
    // Nothing to cancel: setTimeout has already called its function by the time it returns, and it
    // gives the script no timer id.
    platform::installNativeFunction(context, "clearTimeout",
                                    [](const ScriptCall&) -> NativeResult { return ScriptValue(); });
    platform::installNativeFunction(context, "summarize",
                                    [this](const ScriptCall& call) { return summarize(call); });
    for (const auto& [name, native] : parts_.natives)
        installBridge(context, name, native);
    // The posting lambda looks up thread_ when a job arrives, not now, so install does not rely on
    // the constructor having assigned it yet.
    if (parts_.subtasks)
        parts_.subtasks->install(
            context,
            SubtaskHost{subtasks_, [this](platform::ScriptThread::Job job) { thread_->post(std::move(job)); },
                        parts_.token});
}

void JSAgentRunner::installBridge(platform::ScriptContext& context, const std::string& name,
                                  NativeFunction native) {
    platform::installNativeFunction(context, name,
                                    [this, name, native = std::move(native)](const ScriptCall& call) {
                                        return callNative(name, native, call);
                                    });
}

bool JSAgentRunner::cancelled() const {
    if (parts_.token.isCancelled())
        return true;
    {
        // The lock ends before the tab is asked. That question can wait for the main thread, which
        // may itself be waiting for mutex_ in requestCancel() or a getter, and holding the lock
        // would then block both.
        std::lock_guard lock(mutex_);
        if (userRequestedCancel_)
            return true;
    }
    return parts_.tab && !parts_.tab->agentIsRunning();
}

std::shared_ptr<ConversationTab> JSAgentRunner::conversationTab() const {
    return parts_.actionManager ? parts_.actionManager->browserTab() : nullptr;
}

std::optional<std::string> JSAgentRunner::currentLine(JSCContext* context) const {
    const auto line = platform::currentScriptLine(context);
    if (!line || *line < 0)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    if (static_cast<std::size_t>(*line) >= codeLines_.size())
        return std::nullopt;
    return codeLines_[static_cast<std::size_t>(*line)];
}

std::string JSAgentRunner::lineOr(JSCContext* context, const std::function<std::string()>& fallback) const {
    if (auto line = currentLine(context))
        return std::move(*line);
    return fallback();
}

// The path of every native from parts_.natives. It passes on the first argument alone; a missing
// or unconvertible one becomes nil. The native must return a non-null outcome, since the outcome
// is read without a check.
NativeResult JSAgentRunner::callNative(const std::string& name, const NativeFunction& native,
                                       const ScriptCall& call) {
    if (cancelled())
        return std::unexpected(ScriptThrow{std::string(cancelledText)});
    const agent::Value argument = agent::swiftValue(call.value(0)).value_or(agent::Value());
    const agent::OutcomePtr outcome = native(argument);
    // A stop during the call ends the program here, whatever the native made of it.
    if (cancelled())
        return std::unexpected(ScriptThrow{std::string(cancelledText)});

    // Remembering the page is posted, so the script goes on without waiting for it; the job's copy
    // of tab keeps the tab alive until then.
    const auto tab = conversationTab();
    if (tab)
        background_->post(
            [memory = parts_.memory, tab](const platform::CancellationToken&) { memory->rememberPage(tab); });
    if (name == "ask")
        Logger::debug(LazyText([&] { return "ask: " + agent::stringifyValue(agent::Value(outcome)); }));
    else
        Logger::debug(LazyText([&] {
            return name + "(" + agent::stringifyValue(argument) +
                   "): " + agent::stringifyValue(agent::Value(outcome));
        }));
    // Only the four page actions named in reportsScreenshot are announced, and only for a tab with
    // an API request. The picture is taken on the background queue, so it shows the page as it is
    // when that job runs.
    if (reportsScreenshot(name) && tab && tab->apiRequest()) {
        background_->post([tab](const platform::CancellationToken&) {
            auto image = tab->screenshot();
            auto communicator = tab->sdkCommunicator();
            if (!image || !communicator)
                return;
            // The client hears of the step as a response with the page's picture and as a status.
            sendExternalResponse(communicator->route(), "", "message", image,
                                 nlohmann::ordered_json::object());
            communicator->reportStatus("message", image, nlohmann::ordered_json::object());
        });
    }

    Logger::debug(LazyText([&] {
        return "OutcomeV2.messages: " +
               agent::stringifyValue(agent::Value(agent::List::strings(outcome->messages())));
    }));
    Logger::debug(
        LazyText([&] { return "OutcomeV2.returnValue: " + agent::stringifyValue(outcome->returnValue()); }));
    // Taken before the step is queued, as the engine's position is known only during the call.
    // Without a matching source line the call is rebuilt, for example click("Buy") for a string
    // argument.
    std::string line = lineOr(call.context(), [&] {
        return argument.string() ? name + "(\"" + *argument.string() + "\")"
                                 : name + "(" + agent::stringifyValue(argument) + ")";
    });
    // The failed call is recorded before the throw, so the trajectory keeps it even if the script
    // catches the exception. Both texts carry the native's name, the outcome's case name and its
    // last message, if any; the recorded one has "control_failure_" in front.
    if (outcome->result() != OutcomeType::success) {
        const auto last = outcome->lastMessages(1);
        std::string failure = name + ": " + std::string(agent::caseName(outcome->result())) + ". \n" +
                              (last.empty() ? std::string() : last.back());
        recordScriptStep(std::move(line), "control_failure_" + failure, Forward::no);
        return std::unexpected(ScriptThrow{std::move(failure)});
    }
    Logger::debug(LazyText([&] { return "current line: \n " + line; }));
    recordScriptStep(std::move(line), "success", Forward::yes);
    const agent::Value value = outcome->returnValue();
    // A nil result becomes an empty array, so a script can loop over it or read its length without
    // a type error.
    if (value.isNil())
        return ScriptValue(platform::ScriptArray{});
    return scriptValueOf(value);
}

// One logged text goes three ways: to the action manager, to outputMessage_ for the caller, and
// into the step records as a successful step.
NativeResult JSAgentRunner::consoleLog(const ScriptCall& call) {
    const std::string text = joinedArguments(call);
    std::printf("JavaScript log: %s\n", text.c_str());
    std::string line = lineOr(call.context(), [&] { return std::string("console.log(\"" + text + "\")"); });
    if (parts_.actionManager)
        parts_.actionManager->logAgentMessage(text, false, true);
    Logger::debug("current line: \n " + line);
    {
        // This lock has its own scope because recordScriptStep takes mutex_ again.
        std::lock_guard lock(mutex_);
        outputMessage_.push_back(text);
    }
    recordScriptStep(std::move(line), "success", Forward::yes);
    return ScriptValue();
}

NativeResult JSAgentRunner::pageContent(const ScriptCall& call) {
    std::string line = lineOr(call.context(), [&] { return std::string("pageContent()"); });
    Logger::debug("current line: \n " + line);
    // Queued before the page is read, so "success" says here that the call was reached; a failed
    // read still reaches the script as an exception.
    recordScriptStep(std::move(line), "success", Forward::yes);
    const auto outcome = parts_.pageContent ? parts_.pageContent() : nullptr;
    if (!outcome || outcome->result() != OutcomeType::success)
        return std::unexpected(ScriptThrow{"Failed to get page content."});
    return scriptValueOf(outcome->returnValue());
}

// Answers a question about the current page in two stages: it reads the page as text, then puts
// question and page into one prompt for parts_.ask. The script gets undefined back, as the answer
// goes to the action manager instead. A missing function, a failed outcome or a result that is not
// a string throws at either stage.
NativeResult JSAgentRunner::summarize(const ScriptCall& call) {
    std::string line = lineOr(call.context(), [&] { return std::string("summarize()"); });
    Logger::debug("current line: \n " + line);
    recordScriptStep(std::move(line), "success", Forward::no);
    const auto page = parts_.pageContent ? parts_.pageContent() : nullptr;
    const agent::Value pageValue = page ? page->returnValue() : agent::Value{};
    const std::string* pageText = pageValue.string();
    if (!page || page->result() != OutcomeType::success || !pageText)
        return std::unexpected(ScriptThrow{"Failed to get page content."});
    const ScriptValue questionValue = call.value(0);
    // A question that is not a string is converted by the engine, so 5 becomes "5" and a missing
    // argument becomes "undefined".
    const std::string question =
        questionValue.string() ? *questionValue.string()
                               : platform::takeGString(jsc_value_to_string(
                                     call.raw(0) ? call.raw(0) : jsc_value_new_undefined(call.context())));
    const std::string prompt =
        "            respond to this question given the page content.\n\n            question: " + question +
        "\n\n            page content: " + *pageText + " ";
    const auto answer = parts_.ask ? parts_.ask(agent::Value(prompt)) : nullptr;
    const agent::Value answerValue = answer ? answer->returnValue() : agent::Value{};
    const std::string* answerText = answerValue.string();
    if (!answer || answer->result() != OutcomeType::success || !answerText)
        return std::unexpected(ScriptThrow{"Failed to get response by asking another LLM."});
    // The run's answer: the answer it closes with shows it.
    if (parts_.actionManager)
        parts_.actionManager->addMonologueAnswer(*answerText);
    return ScriptValue();
}

// Blocks the script thread for the delay, then calls the function before returning, so statements
// after setTimeout run after the callback.
NativeResult JSAgentRunner::setTimeout(const ScriptCall& call) {
    // The delay counts microseconds; one that is missing, not finite or out of range counts as 0.
    double delay = 0;
    if (JSCValue* given = call.raw(1); given && jsc_value_is_number(given)) {
        // setTimeout(f, 1000) therefore waits one millisecond. The upper limit is the largest
        // 32-bit unsigned number, about 71.6 minutes in microseconds; a larger delay means no wait
        // at all.
        const double number = jsc_value_to_double(given);
        if (std::isfinite(number) && number >= 0 && number <= 4294967295.0)
            delay = number;
    }
    if (delay > 0)
        parts_.clock->sleep(std::chrono::duration<double, std::micro>(delay), parts_.token);
    // The function is called however the sleep ended; after a stop, the next bridged call inside
    // it throws.
    if (JSCValue* function = call.raw(0); function && jsc_value_is_function(function))
        (void)platform::callScriptFunction(function, platform::ScriptErrors::propagate);
    return ScriptValue();
}

// Queues a step and makes sure a drain is on its way. Counting the step and adding it happen under
// one lock, so waitForStepRecords cannot see zero while a step is still queued. drainScheduled_
// keeps a second drain from being posted while one is active.
void JSAgentRunner::recordScriptStep(std::string action, std::string outcome, Forward forward) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        ++pendingRecords_;
        stepQueue_.push_back(PendingStep{std::move(action), std::move(outcome), forward == Forward::yes});
        schedule = !drainScheduled_;
        drainScheduled_ = true;
    }
    if (schedule)
        background_->post([this](const platform::CancellationToken& token) { drainStepRecords(token); });
}

void JSAgentRunner::drainStepRecords(const platform::CancellationToken& token) {
    // The drain stays a little after the queue runs dry and looks again now and then, so a busy
    // script hands its steps over without waking this thread for each one.
    constexpr int idleLooks = 20;
    constexpr auto lookInterval = std::chrono::milliseconds(1);
    // With these values the drain leaves after 20 empty looks, about 20 ms after its last batch.
    // Until then it occupies the serial queue, so page memory and screenshot jobs posted meanwhile
    // wait behind it.
    for (int idle = 0;;) {
        std::deque<PendingStep> batch;
        {
            std::lock_guard lock(mutex_);
            // The empty check and the clearing of drainScheduled_ share one lock. A step added
            // just afterwards sees false and posts a new drain; with separate locks it could be
            // left in the queue. Cancellation ends the drain only once the queue is empty, so
            // steps already queued are still recorded.
            if (stepQueue_.empty() && (idle >= idleLooks || token.isCancelled())) {
                drainScheduled_ = false;
                return;
            }
            // Taking the whole queue at once lets the script add steps while the slow captures
            // below run without the lock.
            batch.swap(stepQueue_);
        }
        if (batch.empty()) {
            ++idle;
            token.waitFor(lookInterval);
            continue;
        }
        idle = 0;
        std::vector<Transition> records;
        records.reserve(batch.size());
        for (auto& step : batch) {
            PartialState state =
                parts_.actionManager ? parts_.actionManager->captureObservation() : PartialState{};
            const auto tab = step.forward ? conversationTab() : nullptr;
            if (tab && tab->apiRequest())
                if (auto communicator = tab->sdkCommunicator())
                    communicator->reportStatus("transition", tab->screenshot(),
                                               nlohmann::ordered_json{{"response", step.action}});
            // The action text is moved only here, after the status report above has used it.
            records.push_back(
                Transition{std::move(state), std::move(step.action), std::move(step.outcome), ""});
        }
        {
            // Appending the records and lowering the count under one lock means that whoever sees
            // pendingRecords_ at 0 also finds those steps in trajectory_.
            std::lock_guard lock(mutex_);
            for (auto& record : records)
                trajectory_.push_back(std::move(record));
            pendingRecords_ -= static_cast<int>(records.size());
        }
        recordsDone_.notify_all();
    }
}

// Returns false if steps are still pending when the limit passes. The predicate is checked before
// waiting, so a drain that finished earlier is not missed.
bool JSAgentRunner::waitForStepRecords(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return recordsDone_.wait_for(lock, limit, [this] { return pendingRecords_ == 0; });
}

// Stores a script failure where both run() overloads and the getters find it. A stop thrown by
// callNative and not caught by the script arrives here too, as an ordinary exception.
void JSAgentRunner::handleException(const platform::ScriptError& error) {
    const std::string message = error.message.empty() ? "undefined error." : error.message;
    const int line = error.line > 0 ? static_cast<int>(error.line) : -1;
    const int column = error.column > 0 ? static_cast<int>(error.column) : -1;
    const std::string stack = error.stack.empty() ? "No stack trace available" : error.stack;
    const std::string text = message == watchdogMessage
                                 ? std::string(timeLimitText)
                                 : "Exception: " + message + " at line " + std::to_string(line - 1) +
                                       ", column: " + std::to_string(column);
    {
        std::lock_guard lock(mutex_);
        errorLineNumber_ = line;
        exceptionMessage_ = text;
        executionSuccessful_ = false;
    }
    Logger::debug("JavaScript Error: " + message);
    Logger::debug("Line: " + std::to_string(line) + ", Column: " + std::to_string(column));
    Logger::debug("Stack trace: " + stack);
    if (const auto tab = conversationTab(); tab && tab->apiRequest())
        if (auto communicator = tab->sdkCommunicator())
            communicator->reportStatus(
                "metric", std::nullopt,
                nlohmann::ordered_json{{"response", "system1 errorMessage:" + message}});
}

// Must run on the script thread, which it keeps pumping: subtasks post their jobs to this same
// thread, so a plain wait would hold up the very jobs it waits for. It ends when every subtask is
// complete, on the token, or after parts_.subtaskWait.
void JSAgentRunner::waitForSubtasks(const platform::CancellationToken& token) {
    auto allComplete = [this] {
        return subtasks_.all([](SubtaskStatus status) { return status == SubtaskStatus::complete; });
    };
    if (allComplete())
        return;
    if (!thread_->pumpUntil(allComplete, token, std::chrono::steady_clock::now() + parts_.subtaskWait))
        Logger::warn("script run: subtasks still open when the wait ended");
}

JSAgentRunner::Outcome JSAgentRunner::run(const std::string& code) {
    // The caller blocks until the script ends, and cancelled() may need the main thread meanwhile,
    // so a run started there could wait forever.
    platform::MainActor::requireWorkerThread("JSAgentRunner::run");
    if (parts_.token.isCancelled())
        return std::unexpected(std::string(cancelledText));
    Logger::debug("JSContext: running is started.");
    Logger::debug("Set browser to agent mode, no new tab can be opened.");
    // The line break before the closing brace keeps a trailing comment in the code, such as
    // "return 1 // done", from swallowing the wrapper's end. The function wrapper is what allows a
    // top-level return.
    const std::string script = scriptWrapperStart + code + "\n})()";
    {
        std::lock_guard lock(mutex_);
        userRequestedCancel_ = false;
        isRunning_ = true;
        executionSuccessful_ = true;
        exceptionMessage_.reset();
        // Unlike the evaluated script, this copy has a line break after the opening, which moves
        // the first code line to index 1 for currentLine.
        code_ = std::string(scriptWrapperStart) + "\n" + code + "\n})()";
        codeLines_ = linesOf(code_);
    }
    // Inside a session the flag is already set and stays the session's: the agent that takes over
    // after this program still runs under it. A run on its own sets it and clears it.
    const bool ownsRunFlag = parts_.tab && !parts_.tab->agentIsRunning();
    if (ownsRunFlag)
        parts_.tab->setAgentIsRunning(true);
    Logger::debug("System1 code:\n" + script);

    const std::string text = thread_->run([&](platform::ScriptContext& context) {
        // Work the subtasks have waiting to start goes first, before the program itself.
        if (parts_.subtasks)
            parts_.subtasks->runStarts();
        std::string rendered;
        auto value = context.evaluate(script);
        if (!value) {
            handleException(value.error());
        } else if (!jsc_value_is_undefined(value->raw())) {
            // A promise is only noted in the output; it is not awaited, and the object itself is
            // rendered as the result.
            if (jsc_value_is_object(value->raw())) {
                auto then = platform::adoptGObject(jsc_value_object_get_property(value->raw(), "then"));
                if (then && jsc_value_is_object(then.get()))
                    std::printf("Result from Javascript is a Promise.\n");
            }
            rendered = agent::stringifyValue(agent::swiftValue(value->toValue()).value_or(agent::Value()));
            std::printf("Result from JavaScript in JSAgentRunner: %s\n", rendered.c_str());
        }
        // Reached after an exception as well, so subtasks started before the failure still get
        // their time.
        waitForSubtasks(parts_.token);
        return rendered;
    });
    // A stopped run ends at once: the records still being captured land in the trajectory later.
    if (!parts_.token.isCancelled() && !waitForStepRecords(parts_.stepRecordWait))
        Logger::warn("script run: step records still being captured");
    {
        std::lock_guard lock(mutex_);
        userRequestedCancel_ = false;
        isRunning_ = false;
    }
    if (ownsRunFlag)
        parts_.tab->setAgentIsRunning(false);
    Logger::debug("JSContext: running is finished.");
    std::lock_guard lock(mutex_);
    // A stored exception wins over the rendered text. A script without a return value and without
    // an exception gives an empty string.
    if (exceptionMessage_)
        return std::unexpected(*exceptionMessage_);
    return text;
}

// Runs code and converts its value to returnType. It leaves the tab's running flag alone, so with
// a tab in parts_ that flag must already be set, or the first bridged call throws as cancelled. It
// waits for neither subtasks nor step records.
agent::OutcomePtr JSAgentRunner::run(const std::string& code, std::string_view returnType) {
    platform::MainActor::requireWorkerThread("JSAgentRunner::run");
    {
        std::lock_guard lock(mutex_);
        isRunning_ = true;
        executionSuccessful_ = true;
        userRequestedCancel_ = false;
        exceptionMessage_.reset();
    }
    const std::string script = scriptWrapperStart + code + "\n})()";
    Logger::debug(script);
    agent::Value runnerResult;
    {
        std::lock_guard lock(mutex_);
        // Copied before the script starts, so a setResult() during the run does not affect this
        // run's conversion.
        runnerResult = result_;
    }
    auto outcome = thread_->run([&](platform::ScriptContext& context) {
        if (parts_.subtasks)
            parts_.subtasks->runStarts();
        auto value = context.evaluate(script);
        if (!value) {
            handleException(value.error());
            // After an exception an undefined value is converted, so the caller still gets an
            // outcome; the error text itself is in exceptionMessage().
            auto undefined = platform::adoptGObject(jsc_value_new_undefined(context.raw()));
            return convertScriptResult(undefined.get(), returnType, runnerResult);
        }
        return convertScriptResult(value->raw(), returnType, runnerResult);
    });
    {
        std::lock_guard lock(mutex_);
        userRequestedCancel_ = false;
        isRunning_ = false;
    }
    Logger::debug("JSContext: running is finished.");
    return outcome;
}

// Sets a flag and returns at once. The script notices at its next bridged call, which throws, so a
// loop that makes no such call is not interrupted by it. Both run() overloads clear the flag at
// start and end, so a request does not carry over to the next run.
void JSAgentRunner::requestCancel() {
    std::lock_guard lock(mutex_);
    userRequestedCancel_ = true;
}

bool JSAgentRunner::userRequestedCancel() const {
    std::lock_guard lock(mutex_);
    return userRequestedCancel_;
}

bool JSAgentRunner::isRunning() const {
    std::lock_guard lock(mutex_);
    return isRunning_;
}

bool JSAgentRunner::executionSuccessful() const {
    std::lock_guard lock(mutex_);
    return executionSuccessful_;
}

std::optional<std::string> JSAgentRunner::exceptionMessage() const {
    std::lock_guard lock(mutex_);
    return exceptionMessage_;
}

// Meaningful only while executionSuccessful() is false, since a new run does not reset it.
int JSAgentRunner::errorLineNumber() const {
    std::lock_guard lock(mutex_);
    return errorLineNumber_;
}

// Returns a copy, so the caller can walk through it while the drain is still appending.
std::vector<Transition> JSAgentRunner::trajectory() const {
    std::lock_guard lock(mutex_);
    return trajectory_;
}

std::vector<std::string> JSAgentRunner::outputMessage() const {
    std::lock_guard lock(mutex_);
    return outputMessage_;
}

std::string JSAgentRunner::code() const {
    std::lock_guard lock(mutex_);
    return code_;
}

// Steps still queued are not dropped: they appear in the trajectory after the clearing. Call
// waitForStepRecords first if the list has to stay empty.
void JSAgentRunner::clearRecords() {
    std::lock_guard lock(mutex_);
    trajectory_.clear();
    outputMessage_.clear();
}

void JSAgentRunner::setResult(agent::Value value) {
    std::lock_guard lock(mutex_);
    result_ = std::move(value);
}

} // namespace kv::app
