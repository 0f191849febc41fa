/*
 * Runs a JavaScript program on a script thread of its own and gives it native functions: the
 * action primitives, ask, pageContent, console.log and a replacement JSON.parse. run() wraps the
 * code, evaluates it on that thread and waits. Primitives, chat calls and callbacks for page and
 * console go on to a second worker thread while the script thread waits, so the program sees plain
 * synchronous calls. The runner and the native functions share one State, which holds the step
 * count kept across runs and the error record. run() consults that record last to choose between
 * value and message.
 */
#include "agent/Experimental/JSActionRunner.h"

#include "agent/ActionSpace/Foreground/ForegroundParameters.h"
#include "agent/Core/ReturnValueText.h"
#include "agent/Experimental/AsyncHelper.h"
#include "agent/Experimental/NativeWorker.h"
#include "agent/Experimental/ScriptValues.h"
#include "llm/Log.h"
#include "platform/core/GObjectPtr.h"
#include "platform/core/MainActor.h"
#include "platform/script/ScriptContext.h"
#include "platform/script/ScriptConversion.h"
#include "platform/script/ScriptFunction.h"
#include "platform/script/ScriptThread.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <ctime>
#include <future>
#include <limits>
#include <mutex>

namespace kv::agent {

using platform::NativeResult;
using platform::ScriptCall;
using platform::ScriptThrow;
using platform::ScriptValue;

// Owned jointly by the runner and the functions installed in the script context. The parts are
// filled in before the script thread is made and are read without the mutex afterwards, so they
// must not change later.
struct JSActionRunner::State {
    JSActionRunnerParts parts;
    // Atomic because the script thread counts while step() may be asked from another thread.
    std::atomic<int> step{0};
    mutable std::mutex mutex;
    bool executionSuccessful = true;             // guarded by mutex
    std::optional<std::string> exceptionMessage; // guarded by mutex
    std::optional<std::string> code;             // guarded by mutex
    // The engine's own JSON.parse, kept before the program can replace it; script thread only.
    platform::GObjectPtr<JSCValue> originalJsonParse;

    // A later error replaces the message of an earlier one. Nothing but the next run() sets
    // executionSuccessful back to true, so one recorded error fails the run even when the program
    // carries on.
    void recordException(const std::string& message, int line, int column, const std::string& stack) {
        llm::systemLog("JavaScript Error: " + message);
        llm::systemLog("Line: " + std::to_string(line) + ", Column: " + std::to_string(column));
        llm::systemLog("Stack trace: " + (stack.empty() ? std::string("No stack trace available") : stack));
        std::lock_guard lock(mutex);
        exceptionMessage = message.empty() ? std::string("undefined error.") : message;
        executionSuccessful = false;
    }
    // Reaching the maximum already counts as the limit: from 0 with maxSteps 3, three calls go
    // through and the fourth is refused.
    bool atLimit() const { return step.load() >= parts.maxSteps; }
};

namespace {

// Arguments after the tenth are left out of the logged line.
constexpr std::size_t maxConsoleArguments = 10;

// Whole numbers that a primitive declares as integers become integers; every other number stays a
// double (a script has no integer type).
Dictionary primitiveArguments(const std::string& name, const ScriptValue& argument) {
    Dictionary arguments = swiftDictionary(argument);
    // Goes through the declared parameters and not the given keys, so an argument the primitive
    // does not declare stays as the script passed it.
    for (const Parameter& parameter : foregroundParameters(name)) {
        if (parameter.type != ArgumentType::integer)
            continue;
        const Value* value = arguments.find(parameter.key);
        const double* number = value ? value->get<double>() : nullptr;
        // 3.0 becomes 3, while 3.5, NaN and infinity stay doubles. Below 9.0e15 the cast fits
        // int64_t, and a double still holds whole numbers exactly there (up to 2^53, about
        // 9.007e15).
        if (number && std::isfinite(*number) && std::trunc(*number) == *number && std::fabs(*number) < 9.0e15)
            arguments.set(std::string(parameter.key), Value(static_cast<int64_t>(*number)));
    }
    return arguments;
}

// A value handed back to the script; what has no script form goes as its text.
ScriptValue toScript(const Value& value) {
    using Kind = Value::Kind;
    // nil and JSON null stay apart: the first becomes a default ScriptValue, the second a
    // ScriptNull. Lists and dictionaries are converted item by item through the same function.
    switch (value.kind()) {
    case Kind::nil:
        return ScriptValue();
    case Kind::jsonNull:
        return ScriptValue(platform::ScriptNull{});
    case Kind::boolean:
        return ScriptValue(*value.get<bool>());
    case Kind::integer:
        // Script numbers are doubles, so integers beyond 2^53 may be rounded here.
        return ScriptValue(static_cast<double>(*value.get<int64_t>()));
    case Kind::float32:
        return ScriptValue(static_cast<double>(*value.get<float>()));
    case Kind::float64:
        return ScriptValue(*value.get<double>());
    case Kind::string:
        return ScriptValue(*value.string());
    case Kind::list: {
        platform::ScriptArray items;
        for (const auto& item : *value.list())
            items.push_back(toScript(item));
        return ScriptValue(std::move(items));
    }
    case Kind::dictionary: {
        platform::ScriptObject members;
        // Keys are strings or integers, but members of a script object have string names, so the
        // key 3 becomes "3".
        for (const auto& [key, item] : *value.dictionary())
            members.set(std::holds_alternative<std::string>(key) ? std::get<std::string>(key)
                                                                 : std::to_string(std::get<int64_t>(key)),
                        toScript(item));
        return ScriptValue(std::move(members));
    }
    default:
        return ScriptValue(stringifyValue(value));
    }
}

// Removes blanks, tabs, line feeds and carriage returns at both ends; a text of nothing else
// becomes empty.
std::string trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// gmtime_r converts to UTC, which is why the offset can be the fixed text +0000. It writes into
// the caller's struct, so threads share no buffer. A result such as "2030-01-02 03:04:05 +0000" is
// 25 characters long.
std::string utcDescription(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return buffer;
}

// Runs fn on the runner's worker and waits for it on the calling (script) thread.
template <class F> auto onWorker(NativeWorker& workers, F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    // The packaged task carries fn's result, void included, or its exception across threads: get()
    // blocks until the task has run, then returns the result or rethrows.
    std::packaged_task<R()> task(std::move(fn));
    auto result = task.get_future();
    workers.run([&task] { task(); });
    return result.get();
}

// The functions behind the script's globals. All installed closures share one instance, and with
// it one worker and one State. A refusal or failure is returned as a ScriptThrow.
class Natives {
public:
    explicit Natives(std::shared_ptr<JSActionRunner::State> state) : state_(std::move(state)) {}

    NativeResult primitive(const std::string& name, const PrimitiveAction& action, const ScriptCall& call) {
        // The limit is tested before cancellation, so its text is given when both apply. Neither
        // refusal uses up a step.
        if (state_->atLimit())
            return std::unexpected(ScriptThrow{std::string(JSActionRunner::maxStepsText)});
        if (state_->parts.cancellation.isCancelled())
            return std::unexpected(ScriptThrow{std::string(JSActionRunner::cancelledText)});
        const Dictionary arguments = primitiveArguments(name, call.value(0));
        const std::optional<Value> result = onWorker(worker(), [&] { return action(arguments); });
        // Counted as soon as the action has returned, so an action that fails uses a step too.
        ++state_->step;
        if (!result)
            return std::unexpected(
                ScriptThrow{"Exception in KevoLang " + name + ": result is nil, not OutcomeV2"});
        // A primitive may answer with plain text, which goes back as it is. Anything else has to
        // hold a non-null outcome.
        if (const std::string* text = result->string())
            return ScriptValue(*text);
        const OutcomePtr* outcome = result->get<OutcomePtr>();
        if (!outcome || !*outcome)
            return std::unexpected(
                ScriptThrow{"Exception in KevoLang " + name + ": result is nil, not OutcomeV2"});
        const auto messages = (*outcome)->messages();
        llm::systemLog("OutcomeV2.messages: " + stringifyValue(Value(List::strings(messages))));
        llm::systemLog("OutcomeV2.returnValue: " + stringifyValue((*outcome)->returnValue()));
        // The thrown text carries the primitive's name, the outcome's case and the last message
        // alone; the earlier messages can be found in the log line above.
        if ((*outcome)->result() != OutcomeType::success)
            return std::unexpected(ScriptThrow{name + ": " + std::string(caseName((*outcome)->result())) +
                                               ". \n" +
                                               (messages.empty() ? std::string() : messages.back())});
        const Value value = (*outcome)->returnValue();
        // A successful action without a return value gives the script an empty array, so the
        // program can still read its length or loop over it.
        if (value.isNil())
            return ScriptValue(platform::ScriptArray{});
        return toScript(value);
    }

    NativeResult ask(const ScriptCall& call) {
        if (state_->atLimit())
            return std::unexpected(ScriptThrow{std::string(JSActionRunner::maxStepsText)});
        ScriptValue argument = call.value(0);
        platform::ScriptObject object;
        // ask("text") is treated as ask({prompt: "text"}), so the code below handles one form. A
        // prompt that is missing or no string is refused before any chat call.
        if (const std::string* text = argument.string())
            object.set("prompt", *text);
        else if (argument.kind() == ScriptValue::Kind::object)
            object = *argument.object();
        else
            return std::unexpected(ScriptThrow{"Wrong argument for ask"});
        const ScriptValue* promptValue = object.find("prompt");
        const std::string* prompt = promptValue ? promptValue->string() : nullptr;
        if (!prompt)
            return std::unexpected(ScriptThrow{"Cannot find prompt in argument"});

        // A clock in the parts replaces the system clock, which makes the date in the persona
        // controllable.
        const auto now = state_->parts.now ? state_->parts.now() : std::chrono::system_clock::now();
        std::vector<llm::openai::ChatMessage> messages{
            llm::openai::ChatMessage::system(JSActionRunner::askPersona(now)), userMessage(*prompt, object)};
        // Stopping here makes no chat call and counts no step, unlike the same check after the
        // call.
        if (state_->parts.cancellation.isCancelled())
            return cancelledAsk();
        const platform::CancellationToken token = state_->parts.cancellation;
        const AskChat& chat = state_->parts.ask;
        // Two layers: an empty optional means that no chat function was set, while a filled one
        // holds the service's text or its error.
        std::optional<llm::LLMResult<std::string>> reply;
        if (chat)
            reply = onWorker(worker(), [&] { return chat(messages, token); });
        ++state_->step;
        // A Stop during the call ends the program here, whatever the service answered.
        if (state_->parts.cancellation.isCancelled())
            return cancelledAsk();
        // Both failures are returned as ordinary text and not thrown, so the program goes on with
        // the error's name, or this sentence, as its answer.
        if (!reply)
            return ScriptValue("Language server error.");
        if (!*reply)
            return ScriptValue(llm::caseName(reply->error()));
        llm::systemLog("ask output: " + **reply);
        return ScriptValue(trimmed(**reply));
    }

    NativeResult pageContent(const ScriptCall&) {
        if (state_->atLimit())
            return std::unexpected(ScriptThrow{std::string(JSActionRunner::maxStepsText)});
        const auto start = std::chrono::steady_clock::now();
        const auto& parts = state_->parts;
        std::optional<std::string> text =
            parts.pageText ? onWorker(worker(), [&] { return parts.pageText(); }) : std::nullopt;
        // A missing callback and a callback that finds no text end the same way, before a step is
        // counted.
        if (!text)
            return std::unexpected(ScriptThrow{"Unable to get current window, aborting."});
        // The text alone decides whether the call counts. The image is optional, and without a
        // callback for it the string stays empty.
        ++state_->step;
        std::string image =
            parts.pageImage ? onWorker(worker(), [&] { return parts.pageImage(); }) : std::string();
        llm::systemLog("Took screenshot inside pageContent.");
        llm::systemLog(
            "Execution time get page content: " +
            std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) +
            " seconds");
        // These two members are what ask() looks for in its context, so a program can pass this
        // object on: ask({prompt: "...", context: pageContent()}).
        return ScriptValue(
            platform::ScriptObject{{"text", std::move(*text)}, {"imageBase64", std::move(image)}});
    }

    NativeResult consoleLog(const ScriptCall& call) {
        std::string line;
        const std::size_t count = std::min(call.size(), maxConsoleArguments);
        for (std::size_t i = 0; i < count; ++i) {
            JSCValue* argument = call.raw(i);
            // Undefined arguments leave no gap: console.log(1, undefined, 2) gives "1 2". A null
            // is written as "null".
            if (!argument || jsc_value_is_undefined(argument))
                continue;
            // The blank depends on the text so far, not on the argument's position, so an empty
            // first argument adds none.
            if (!line.empty())
                line += ' ';
            line += platform::takeGString(jsc_value_to_string(argument));
        }
        llm::systemLog("console.log: " + line);
        // The callback runs on the worker, and the program continues when it has returned.
        if (const auto& callback = state_->parts.consoleLogCallBack)
            onWorker(worker(), [&] { callback(line); });
        return ScriptValue();
    }

    // The saved JSON.parse called with the text as its argument: the text never becomes script
    // source. A parse error fails the run (it reaches the exception record) while the program goes on
    // with null.
    NativeResult customJsonParse(const ScriptCall& call) {
        // A call without an argument parses the text "undefined", which is also what a script's
        // JSON.parse() does.
        JSCValue* given = call.raw(0);
        const std::string input =
            given ? platform::takeGString(jsc_value_to_string(given)) : std::string("undefined");
        llm::systemLog("Custom JSON.parse input:\n" + input);
        const std::string json = JSActionRunner::extractJsonText(input);
        JSCContext* context = call.context();
        // An exception already pending is set aside, so that the check after the call sees what
        // this parse raised and nothing older. The context lends its exception without giving up
        // ownership, hence the extra reference.
        auto saved = platform::retainGObject(jsc_context_get_exception(context));
        jsc_context_clear_exception(context);
        // The arguments are pairs of type and value, ended by G_TYPE_NONE. A script error is left
        // on the context and not returned, which is why the context is asked next.
        auto parsed = platform::adoptGObject(jsc_value_function_call(
            state_->originalJsonParse.get(), G_TYPE_STRING, json.c_str(), G_TYPE_NONE));
        ScriptValue result{platform::ScriptNull{}};
        if (JSCException* exception = jsc_context_get_exception(context)) {
            // The exception is borrowed from the context, so everything needed is read from it
            // before it is cleared.
            state_->recordException(platform::takeGString(jsc_exception_to_string(exception)),
                                    static_cast<int>(jsc_exception_get_line_number(exception)),
                                    static_cast<int>(jsc_exception_get_column_number(exception)),
                                    platform::backtraceOf(exception));
            jsc_context_clear_exception(context);
        } else if (parsed && !jsc_value_is_undefined(parsed.get())) {
            result = platform::convertScriptValue(parsed.get()).value;
        }
        // Puts the earlier exception back, so this call does not hide it.
        if (saved)
            jsc_context_throw_exception(context, saved.get());
        return result;
    }

private:
    // The one place that reports a cancellation through markCanceled; a primitive that is refused
    // after a Stop just throws.
    NativeResult cancelledAsk() {
        if (state_->parts.markCanceled)
            state_->parts.markCanceled();
        return std::unexpected(ScriptThrow{std::string(JSActionRunner::askCancelledText)});
    }

    // Builds the user's message from the prompt and one of two kinds of context: an object with
    // string members text and imageBase64, or a plain string. An object that lacks either member
    // counts as no context, and the prompt then goes alone.
    llm::openai::ChatMessage userMessage(const std::string& prompt, const platform::ScriptObject& object) {
        const ScriptValue* context = object.find("context");
        if (context && context->kind() == ScriptValue::Kind::object) {
            const ScriptValue* text = context->object()->find("text");
            const ScriptValue* image = context->object()->find("imageBase64");
            if (text && text->string() && image && image->string()) {
                std::string user = prompt + "\nPage content:\n" + *text->string();
                // run() writes the code under the same mutex.
                std::lock_guard lock(state_->mutex);
                if (state_->code)
                    user +=
                        "\n\nYour answer will be used by the following Javascript code (the lines after the "
                        "'ask' function call), so make sure that your output format is compatible with "
                        "it:\n" +
                        *state_->code;
                // pageContent gives an empty string when it has no image source; the message then
                // stays plain text with no image part.
                if (image->string()->empty())
                    return llm::openai::ChatMessage::user(std::move(user));
                auto picture =
                    llm::openai::ContentPart::makeImage("data:image/jpeg;base64," + *image->string());
                picture.detail = "auto";
                return llm::openai::ChatMessage::user(
                    std::vector{llm::openai::ContentPart::makeText(std::move(user)), std::move(picture)});
            }
        } else if (context && context->string()) {
            llm::systemLog("Input 'context' of ask is a String. Accepting it anyway.");
            // This form adds the page text but not the program's code, which only the object form
            // includes.
            return llm::openai::ChatMessage::user(prompt + "\nPage content:\n" + *context->string());
        }
        llm::systemLog("Input object of ask() has no context field.");
        return llm::openai::ChatMessage::user(prompt);
    }

    // Made on the first native call (a program that calls none starts no thread for it); it goes
    // with the context's functions, on the script thread.
    NativeWorker& worker() {
        if (!worker_)
            worker_ = std::make_unique<NativeWorker>();
        return *worker_;
    }

    std::shared_ptr<JSActionRunner::State> state_;
    std::unique_ptr<NativeWorker> worker_;
};

// Passed to the script thread as its prepare step, to set up the globals that programs use. Each
// closure holds the shared Natives, which therefore lives as long as one of the installed
// functions does.
void install(platform::ScriptContext& context, const std::shared_ptr<JSActionRunner::State>& state) {
    auto natives = std::make_shared<Natives>(state);
    for (const auto& [name, action] : state->parts.primitives)
        platform::installNativeFunction(context, name, [natives, name, action](const ScriptCall& call) {
            return natives->primitive(name, action, call);
        });

    JSCContext* raw = context.raw();
    auto console = platform::adoptGObject(jsc_value_new_object(raw, nullptr, nullptr));
    auto log = platform::makeNativeFunction(
        context, "log", [natives](const ScriptCall& call) { return natives->consoleLog(call); });
    jsc_value_object_set_property(console.get(), "log", log.get());
    jsc_context_set_value(raw, "console", console.get());

    platform::installNativeFunction(context, "ask",
                                    [natives](const ScriptCall& call) { return natives->ask(call); });
    platform::installNativeFunction(context, "pageContent",
                                    [natives](const ScriptCall& call) { return natives->pageContent(call); });

    auto json = platform::adoptGObject(jsc_context_get_value(raw, "JSON"));
    // Has to be read before the property is overwritten below; otherwise the saved function would
    // be customJsonParse itself, and it would call itself without end.
    state->originalJsonParse = platform::adoptGObject(jsc_value_object_get_property(json.get(), "parse"));
    // The program can see this global and may replace it. customJsonParse uses the reference in
    // State, so such a change does not affect it.
    jsc_context_set_value(raw, "originalJsonParse", state->originalJsonParse.get());
    auto parse = platform::makeNativeFunction(context, "customJsonParse", [natives](const ScriptCall& call) {
        return natives->customJsonParse(call);
    });
    jsc_context_set_value(raw, "customJsonParse", parse.get());
    jsc_value_object_set_property(json.get(), "parse", parse.get());
}

} // namespace

std::string JSActionRunner::askPersona(std::chrono::system_clock::time_point now) {
    return "I am Kevolta, a computer use agent. Now is " + utcDescription(now) +
           ". My birthday is November 1, 2024. User asks me questions and I need you to provide a response "
           "pretending you were me, without prefacing or meta-commentary.";
}

// When no JSON can be cut out, the whole text goes on, so the parser judges and reports the
// original input.
std::string JSActionRunner::extractJsonText(std::string_view text) {
    if (auto cut = cutJsonText(text))
        return std::move(*cut);
    return std::string(text);
}

JSActionRunner::JSActionRunner(JSActionRunnerParts parts) : state_(std::make_shared<State>()) {
    // The step is read before parts is moved from, and both are set before the thread is made,
    // because its prepare step reads the primitives from the state.
    state_->step = parts.step;
    state_->parts = std::move(parts);
    thread_ = std::make_unique<platform::ScriptThread>(platform::ScriptThread::Options{
        .name = "kv-js-action",
        .prepare = [state = state_](platform::ScriptContext& context) { install(context, state); }});
}

JSActionRunner::~JSActionRunner() {
    // Destroys the script thread before the other members, whatever their order of declaration.
    thread_.reset();
}

// Returns the program's value, an absent value when it returned nothing, or the recorded error
// message. The call blocks until the program has ended, which is why it requires a worker thread.
JSActionRunner::Result JSActionRunner::run(const std::string& code) {
    platform::MainActor::requireWorkerThread("JSActionRunner::run");
    llm::systemLog("Start JSActionRunner.");
    {
        std::lock_guard lock(state_->mutex);
        // The code is kept so that ask() can quote it. The error record starts fresh with each run
        // but the step count does not, so the limit covers all runs of one runner.
        state_->code = code;
        state_->exceptionMessage.reset();
        state_->executionSuccessful = true;
    }
    // The function lets a program use return at its top level and keeps its var declarations out
    // of the global scope. The line break before the closing brace stops a final // comment from
    // swallowing it. None is added before the code, so line numbers in errors match the program's
    // own.
    const std::string script = "(function(){ " + code + "\n})()";
    std::optional<ScriptValue> value =
        thread_->run([&](platform::ScriptContext& context) -> std::optional<ScriptValue> {
            auto evaluated = context.evaluate(script);
            if (!evaluated) {
                const platform::ScriptError& error = evaluated.error();
                // A line or column that is not positive is recorded as -1.
                state_->recordException(error.message, error.line > 0 ? int(error.line) : -1,
                                        error.column > 0 ? int(error.column) : -1, error.stack);
                return std::nullopt;
            }
            // A program without a return statement evaluates to undefined. That is a success
            // without a value, not an error.
            if (jsc_value_is_undefined(evaluated->raw()))
                return std::nullopt;
            return evaluated->toValue();
        });
    // Made for the log line only; the caller gets the value itself.
    const Value shown = value ? swiftValue(*value).value_or(Value()) : Value();
    llm::systemLog("Result from JavaScript in system2 runner: " + stringifyValue(shown));
    std::lock_guard lock(state_->mutex);
    // The record decides, not the value: after a failed JSON.parse the program may well have
    // returned something, but the run still gives the error message.
    if (state_->executionSuccessful) {
        llm::systemLog("JSActionRunner finished.");
        return value;
    }
    const std::string message = state_->exceptionMessage.value_or("An unknown error happened.");
    llm::systemLog(message);
    return std::unexpected(message);
}

// Answered by NativeWorker, because the primitives, chat calls and callbacks that a program
// triggers run as its jobs.
bool JSActionRunner::insideProgram() {
    return NativeWorker::runningJob();
}

// Takes no lock, so it can be read while a program runs.
int JSActionRunner::step() const {
    return state_->step.load();
}

// True before the first run, and during a run until an error is recorded.
bool JSActionRunner::executionSuccessful() const {
    std::lock_guard lock(state_->mutex);
    return state_->executionSuccessful;
}

// Keeps the last run's message until the next run clears it.
std::optional<std::string> JSActionRunner::exceptionMessage() const {
    std::lock_guard lock(state_->mutex);
    return state_->exceptionMessage;
}

} // namespace kv::agent
