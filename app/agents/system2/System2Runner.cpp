/*
 * Lends a JavaScript program a set of natives that act on a tab, read its page and ask the
 * language service, then turns the way the program ended into a value or a failure text. The
 * script thread is given install as its prepare step, and run hands it the wrapped program and
 * waits for the result. A native reports failure by returning a ScriptThrow, which the program may
 * catch like its own exceptions. Counted natives share one step counter, while slow side work goes
 * to a serial queue. The final verdict is drawn from the cancel flag first and from the success
 * flag and exception message after it, the latter two kept under a mutex.
 */
#include "app/agents/system2/System2Runner.h"

#include "agent/Core/ReturnValueText.h"
#include "agent/Experimental/ScriptValues.h"
#include "app/agents/runners/ScriptArguments.h"
#include "app/agents/runners/ScriptAsk.h"
#include "app/agents/runners/ScriptValueBridge.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"
#include "app/services/images/ImageCompression.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/MainActor.h"
#include "platform/script/ScriptConversion.h"
#include "platform/script/ScriptEngine.h"

#include <cstdio>
#include <ctime>

namespace kv::app {

namespace {

using agent::OutcomeType;
using llm::openai::ChatMessage;
using llm::openai::ContentPart;
using platform::NativeResult;
using platform::ScriptCall;
using platform::ScriptThrow;
using platform::ScriptValue;

// nowText() goes between the two halves, so the system message reads "... Now is 2026-12-15
// 02:00:00 +0000. My birthday is ...". The full stop after the time belongs to the second half.
constexpr std::string_view answerPersonaStart =
    "I am Kevolta, a computer use agent that can browse the Internet. Now is ";
constexpr std::string_view answerPersonaEnd =
    ". My birthday is November 1, 2024. User asks me questions and I "
    "need you to provide a response pretending "
    "you were me, without prefacing or meta-commentary.";
// Added to a question only when its context has both text and imageBase64 as strings and the
// runner was given code. The program text follows directly after the last newline.
constexpr std::string_view codeSentence = "\n\nYour answer will be used by the following Javascript code "
                                          "(the lines after the 'ask' function call), so "
                                          "make sure that your output format is compatible with it:\n";

ScriptThrow scriptThrow(std::string_view message) {
    return ScriptThrow{std::string(message)};
}

} // namespace

// The engine is checked before construction because the constructor already makes the script
// thread. A caller gets the reason as text and no half-made runner.
std::expected<std::unique_ptr<System2Runner>, std::string> System2Runner::create(System2RunnerParts parts) {
    if (!platform::scriptEngineConfigured())
        return std::unexpected(std::string("the script engine is not configured"));
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<System2Runner>(new System2Runner(std::move(parts)));
}

// The counter starts from the step the caller passes, so a runner can go on with an earlier count:
// step 5 with maxSteps 6 leaves one counted call. parts_ is declared before step_, which is why it
// can be read here after the move.
System2Runner::System2Runner(System2RunnerParts parts)
    : parts_(std::move(parts)), step_(std::make_shared<std::atomic<int>>(parts_.step)) {
    // The deleter does nothing because the system clock is only borrowed by reference; deleting it
    // would destroy an object the runner does not own.
    if (!parts_.clock)
        parts_.clock = std::shared_ptr<platform::Clock>(&platform::systemClock(), [](platform::Clock*) {});
    // The natives use the memory without a null check, so there has to be one from here on.
    if (!parts_.memory)
        parts_.memory = std::make_shared<InactivePageMemory>();
    // One serial queue keeps monologue lines and remembered pages in the order of the calls that
    // caused them.
    background_ = std::make_unique<platform::WorkQueue>(
        platform::WorkQueue::Options{.kind = platform::WorkQueue::Kind::serial, .name = "kv-s2-rec"});
    // Made last, since install reads parts_ and the natives post to background_. The closure holds
    // a plain pointer to the runner, so the thread must end before the runner does.
    thread_ = std::make_unique<platform::ScriptThread>(platform::ScriptThread::Options{
        .name = "kv-s2-script", .prepare = [this](platform::ScriptContext& context) { install(context); }});
}

// Resetting the queue first would leave a native that is still running with a null background_ to
// post to.
System2Runner::~System2Runner() {
    thread_.reset();
    background_.reset();
}

// Fills the script context with everything the program can call. The closures capture the runner
// itself, so the context must not be used after the runner is gone.
void System2Runner::install(platform::ScriptContext& context) {
    for (const auto& [name, native] : parts_.natives) {
        // The runner's own ask is installed further down under the same name, with page context, a
        // time limit and the stop handling that run relies on.
        if (name == "ask")
            continue;
        platform::installNativeFunction(context, name, [this, name, native](const ScriptCall& call) {
            return callShared(name, native, call);
        });
    }
    // With neither an instance nor a class the engine makes a plain object. adoptGObject takes
    // over the reference returned here, and the context keeps the object alive once it is set as a
    // global.
    JSCContext* raw = context.raw();
    auto console = platform::adoptGObject(jsc_value_new_object(raw, nullptr, nullptr));
    auto log = platform::makeNativeFunction(context, "log",
                                            [this](const ScriptCall& call) { return consoleLog(call); });
    jsc_value_object_set_property(console.get(), "log", log.get());
    jsc_context_set_value(raw, "console", console.get());

    platform::installNativeFunction(context, "pageContent",
                                    [this](const ScriptCall& call) { return pageContent(call); });
    platform::installNativeFunction(context, "ask", [this](const ScriptCall& call) { return ask(call); });
    platform::installNativeFunction(context, "goback",
                                    [this](const ScriptCall& call) { return goback(call); });
    platform::installNativeFunction(context, "summarize",
                                    [this](const ScriptCall& call) { return summarize(call); });
    platform::installNativeFunction(context, "workingMemory",
                                    [this](const ScriptCall& call) { return workingMemory(call); });
    if (parts_.installJSONParse)
        parts_.installJSONParse(context);
}

// A stop can come from the session's token or from the tab's run flag being down. Without a tab
// only the token counts.
bool System2Runner::agentStopped() const {
    return parts_.token.isCancelled() || (parts_.tab && !parts_.tab->agentIsRunning());
}

// Posts the line so that the program does not wait for the conversation. The task captures the
// manager and not the runner, and without a conversation nothing is posted.
void System2Runner::addMonologueAction(std::string action, bool paraphrase) {
    if (!parts_.actionManager)
        return;
    background_->post([manager = parts_.actionManager, action = std::move(action),
                       paraphrase](const platform::CancellationToken&) {
        manager->addActionToMonologue(action, std::nullopt, paraphrase);
    });
}

// Wraps one shared native: limit and stop checks, argument conversion, the call, then page memory,
// step count and monologue, and last the outcome as a script value or a throw. The bookkeeping
// comes before the result is judged, so a failed native is counted and remembered as well.
NativeResult System2Runner::callShared(const std::string& name, const NativeFunction& native,
                                       const ScriptCall& call) {
    // Tested before the call: with maxSteps 200 the 200th call sees 199 and runs, and the 201st
    // sees 200 and throws. A limit of 0 refuses the first call.
    if (step_->load() >= parts_.maxSteps)
        return std::unexpected(scriptThrow(maxStepsText));
    // This leaves userRequestedCancel_ alone, so an uncaught throw here ends the run with its own
    // text and not with the disengaged text.
    if (agentStopped())
        return std::unexpected(scriptThrow(cancelledText));
    // A missing argument stays absent, so the native reports its own wrong-argument failure.
    const agent::Value argument = agent::swiftValue(call.value(0)).value_or(agent::Value());
    const agent::OutcomePtr outcome = native(argument);
    // Posted after the native has returned, so that the page is recorded after the action and not
    // before it.
    if (parts_.actionManager)
        if (auto tab = parts_.actionManager->browserTab())
            background_->post([memory = parts_.memory, tab](const platform::CancellationToken&) {
                memory->rememberPage(tab);
            });
    step_->fetch_add(1);
    Logger::debug(name + "(" + agent::stringifyValue(argument) +
                  "): " + agent::stringifyValue(agent::Value(outcome)));
    addMonologueAction("executing", false);

    const auto messages = outcome->messages();
    Logger::debug("OutcomeV2.messages: " +
                  agent::stringifyValue(agent::Value(agent::List::strings(messages))));
    Logger::debug("OutcomeV2.returnValue: " + agent::stringifyValue(outcome->returnValue()));
    // Only the last message reaches the program. For click with the messages "no element" and "id
    // 99 unknown" the text is "click: failure. \nid 99 unknown".
    if (outcome->result() != OutcomeType::success)
        return std::unexpected(ScriptThrow{name + ": " + std::string(agent::caseName(outcome->result())) +
                                           ". \n" + (messages.empty() ? std::string() : messages.back())});
    const agent::Value value = outcome->returnValue();
    // Success without a value gives the program an empty array, so JSON.stringify(sleep(1)) is
    // "[]" and not undefined.
    if (value.isNil())
        return ScriptValue(platform::ScriptArray{});
    return scriptValueOf(value);
}

// Shows the joined arguments in the log and the conversation, while the monologue gets only a
// fixed line. No step is counted, and the program receives undefined.
NativeResult System2Runner::consoleLog(const ScriptCall& call) {
    const std::string text = joinedArguments(call);
    Logger::debug("console.log: " + text);
    if (parts_.actionManager)
        parts_.actionManager->logAgentMessage(text);
    addMonologueAction("analyzing...", true);
    return ScriptValue();
}

// Returns an object with text and imageBase64, the two fields ask looks for in its context, so the
// result can be passed on as it is.
NativeResult System2Runner::pageContent(const ScriptCall&) {
    if (step_->load() >= parts_.maxSteps)
        return std::unexpected(scriptThrow(maxStepsText));
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("pageContentUsingUIElement: %lld ms\n", static_cast<long long>(ms.count()));
    };
    // Without a page the program gets an empty string and no step is counted. Passed on as context
    // it takes the string branch of ask, so the prompt "What?" becomes "What?\nPage content:\n".
    auto snapshot = parts_.pageSnapshot ? parts_.pageSnapshot() : std::nullopt;
    if (!snapshot) {
        std::printf("Unable to get current window, aborting.\n");
        elapsed();
        return ScriptValue(std::string());
    }
    step_->fetch_add(1);
    std::string image;
    if (snapshot->screenshot) {
        Logger::debug("Took screenshot inside pageContent.");
        // A screenshot that can't be compressed is treated like a missing one: the image stays
        // empty and the page text is still returned.
        image = compressImageToBase64(*snapshot->screenshot, imageMaxLength).value_or("");
    }
    elapsed();
    return ScriptValue(platform::ScriptObject{{"text", ScriptValue(std::move(snapshot->treeXML))},
                                              {"imageBase64", ScriptValue(std::move(image))}});
}

// A supplied now function takes precedence, which lets a caller fix the time in the question.
std::string System2Runner::nowText() const {
    if (parts_.now)
        return parts_.now();
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    // gmtime_r fills the local struct and no shared buffer, so other threads can't disturb it. It
    // yields UTC, which makes the literal +0000 in the format true.
    gmtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return text;
}

// Brings the argument into one form, builds a system and a user message, and blocks the script
// thread until the answer, the time limit or a stop. Argument errors are found before anything is
// sent and cost no step.
NativeResult System2Runner::ask(const ScriptCall& call) {
    if (step_->load() >= parts_.maxSteps)
        return std::unexpected(scriptThrow(maxStepsText));
    const ScriptValue argument = call.value(0);
    // Logs the message with the offending argument but throws the message alone. raw is null when
    // the program passed no argument, which is logged as "undefined".
    auto refuse = [&](std::string_view message) -> NativeResult {
        JSCValue* raw = call.raw(0);
        Logger::error(std::string(message) + ": " +
                      (raw ? platform::takeGString(jsc_value_to_string(raw)) : std::string("undefined")));
        return std::unexpected(scriptThrow(message));
    };
    platform::ScriptObject question;
    // A plain string is turned into an object with only a prompt, so ask('q') and ask({prompt:
    // 'q'}) take the same path below.
    if (const std::string* text = argument.string())
        question.set("prompt", ScriptValue(*text));
    else if (const platform::ScriptObject* object = argument.object())
        question = *object;
    else
        return refuse("Wrong argument for ask");
    const ScriptValue* promptValue = question.find("prompt");
    if (!promptValue || !promptValue->string())
        return refuse("Cannot find prompt in argument");
    // This refers into question, which must stay unchanged while the messages are built.
    const std::string& prompt = *promptValue->string();

    std::vector<ChatMessage> messages{
        ChatMessage::system(std::string(answerPersonaStart) + nowText() + std::string(answerPersonaEnd))};
    const ScriptValue* context = question.find("context");
    const platform::ScriptObject* contextObject = context ? context->object() : nullptr;
    const ScriptValue* contextText = contextObject ? contextObject->find("text") : nullptr;
    const ScriptValue* contextImage = contextObject ? contextObject->find("imageBase64") : nullptr;
    // Both fields must be strings. A context of {text: 'T'} fails this test and the next, so the
    // prompt is then sent without any page content.
    if (contextText && contextText->string() && contextImage && contextImage->string()) {
        std::string text = prompt + "\nPage content:\n" + *contextText->string();
        if (parts_.code)
            text += std::string(codeSentence) + *parts_.code;
        // An empty image would make a data URL with nothing in it, so the question goes out as
        // plain text.
        if (contextImage->string()->empty())
            messages.push_back(ChatMessage::user(std::move(text)));
        else
            messages.push_back(ChatMessage::user(std::vector<ContentPart>{
                ContentPart::makeText(std::move(text)),
                ContentPart::makeImage("data:image/jpeg;base64," + *contextImage->string())}));
    } else if (context && context->string()) {
        Logger::debug("Input 'context' of ask is a String. Accepting it anyway.");
        messages.push_back(ChatMessage::user(prompt + "\nPage content:\n" + *context->string()));
    } else {
        Logger::debug("Input object of ask() has no context field.");
        messages.push_back(ChatMessage::user(prompt));
    }

    // The flag outlives the throw: even if the program catches it and returns normally, run sees
    // the flag and reports the disengaged text.
    if (agentStopped()) {
        userRequestedCancel_.store(true);
        return std::unexpected(scriptThrow("Cancelled by user"));
    }
    // The question runs beside the program; the wait ends at the time limit or on a stop, and either
    // ends the question too.
    auto answer = askBeside(
        parts_.chat, std::move(messages),
        {platform::backgroundTasks(), *parts_.clock, parts_.askTimeout, parts_.token, "system2 ask"});
    // Counted once the wait is over, whether or not an answer came, so a service error costs a
    // step too.
    step_->fetch_add(1);
    {
        // Locked just for the store, as output() may be read from another thread. An ask cut short
        // by a stop leaves output() empty.
        std::lock_guard lock(mutex_);
        output_ = answer;
    }
    return askAnswerValue(answer);
}

// Only posts the move to the main thread and returns undefined at once, so step() may still show
// the old count right after the call.
NativeResult System2Runner::goback(const ScriptCall&) {
    if (step_->load() >= parts_.maxSteps)
        return std::unexpected(scriptThrow(maxStepsText));
    if (!parts_.goBack)
        return ScriptValue();
    // The counter is shared and atomic: the main thread adds the step while the program goes on, and
    // the task holds nothing of the runner, which may be gone by the time it runs.
    platform::MainActor::post(
        [step = step_, goBack = parts_.goBack, memory = parts_.memory, manager = parts_.actionManager] {
            // The page is looked up after the move, and a background task records it so that the
            // main thread is not held up.
            goBack();
            step->fetch_add(1);
            if (auto tab = manager ? manager->browserTab() : nullptr)
                platform::backgroundTasks().start(
                    "system2 remember page",
                    [memory, tab](const platform::CancellationToken&) { memory->rememberPage(tab); });
        });
    return ScriptValue();
}

// Reads the page, puts the question and the page text to askNative and shows the answer in the
// monologue. The program itself gets undefined, not the answer.
NativeResult System2Runner::summarize(const ScriptCall& call) {
    const auto page = parts_.pageText ? parts_.pageText() : nullptr;
    // pageText points into pageValue, so the value is kept in a named local for as long as the
    // text is used. answerValue below is kept for the same reason.
    const agent::Value pageValue = page ? page->returnValue() : agent::Value{};
    const std::string* pageText = pageValue.string();
    if (!page || page->result() != OutcomeType::success || !pageText)
        return std::unexpected(scriptThrow("Failed to get page content."));
    JSCValue* raw = call.raw(0);
    // The argument goes through JavaScript's own string conversion, so an object becomes "[object
    // Object]" unless it defines its own text.
    const std::string question =
        raw ? platform::takeGString(jsc_value_to_string(raw)) : std::string("undefined");
    const std::string prompt =
        "            respond to this question given the page content.\n\n            question: " + question +
        "\n\n            page content: " + *pageText + " ";
    const auto answer = parts_.askNative ? parts_.askNative(agent::Value(prompt)) : nullptr;
    const agent::Value answerValue = answer ? answer->returnValue() : agent::Value{};
    const std::string* answerText = answerValue.string();
    // A missing askNative, a failed outcome and an answer that is not text all end in the same
    // throw.
    if (!answer || answer->result() != OutcomeType::success || !answerText)
        return std::unexpected(scriptThrow("Failed to get response by asking another LLM."));
    if (parts_.actionManager) {
        ActionManager::MonologueMessage message;
        message.text = *answerText;
        message.owner = DebugOutputItemOwner::agent;
        parts_.actionManager->addMonologueMessage(std::move(message));
    }
    return ScriptValue();
}

// Lets a background task describe the remembered pages and waits for it up to memoryTimeout or a
// cancelled token. The text is shared because the task may outlive the wait.
NativeResult System2Runner::workingMemory(const ScriptCall&) {
    auto text = std::make_shared<std::string>();
    const auto id = platform::backgroundTasks().start(
        "system2 working memory",
        [memory = parts_.memory, text](const platform::CancellationToken&) {
            *text = memory->describeRememberedPages();
        },
        parts_.token);
    const auto waited =
        platform::backgroundTasks().waitFor({id}, *parts_.clock, parts_.memoryTimeout, parts_.token);
    // The text is read only if the task has finished. Otherwise the task could still be writing to
    // it, so the program gets an empty string.
    const std::string result = waited == platform::BackgroundTasks::Wait::idle ? *text : std::string();
    Logger::debug("working memory is " + result);
    return ScriptValue(result);
}

// Records an exception the program did not catch, so that run can report it. Position and stack go
// only to the log, where a missing line or column shows as -1.
void System2Runner::handleException(const platform::ScriptError& error) {
    const std::string message = error.message.empty() ? "undefined error." : error.message;
    const int line = error.line > 0 ? static_cast<int>(error.line) : -1;
    const int column = error.column > 0 ? static_cast<int>(error.column) : -1;
    const std::string stack = error.stack.empty() ? "No stack trace available" : error.stack;
    {
        std::lock_guard lock(mutex_);
        exceptionMessage_ = message;
        executionSuccessful_ = false;
    }
    Logger::debug("JavaScript Error: " + message);
    Logger::debug("Line: " + std::to_string(line) + ", Column: " + std::to_string(column));
    Logger::debug("Stack trace: " + stack);
}

// Evaluates the program on the script thread while the calling worker waits. The verdict is looked
// for in a fixed order: a stop seen by ask, then success, then the exception's message.
System2Runner::Result System2Runner::run(const std::string& program) {
    platform::MainActor::requireWorkerThread("System2Runner::run");
    Logger::debug("JSContext: running is started.");
    userRequestedCancel_.store(false);
    isRunning_.store(true);
    // The function wrapper allows return at the top level and keeps var names out of later runs in
    // the same context. The newline before the closing brace stops a trailing // comment from
    // swallowing it. Line numbers stay those of the program, but columns on its first line are
    // shifted by 13.
    const std::string script = "(function(){ " + program + "\n})()";
    {
        // Clears what an earlier run left behind, since handleException writes these fields only
        // on failure.
        std::lock_guard lock(mutex_);
        executionSuccessful_ = true;
        exceptionMessage_.reset();
    }
    Logger::debug(script);
    const agent::Value value = thread_->run([&](platform::ScriptContext& context) {
        auto evaluated = context.evaluate(script);
        if (!evaluated) {
            handleException(evaluated.error());
            return agent::Value();
        }
        // A completion value that can't be converted counts as no value and not as a failure.
        return agent::swiftValue(evaluated->toValue()).value_or(agent::Value());
    });
    Logger::debug("Result from JavaScript in system2 runner: " + agent::stringifyValue(value));
    isRunning_.store(false);
    // Tested before the success flag because a program that caught the throw from ask finishes
    // successfully. exchange also clears the flag, so userRequestedCancel() reads false after the
    // run.
    if (userRequestedCancel_.exchange(false)) {
        std::printf("Disengaged in System2Runner\n");
        return std::unexpected(std::string(disengagedText));
    }
    std::lock_guard lock(mutex_);
    if (executionSuccessful_) {
        Logger::debug("JSContext: running is finished.");
        return value;
    }
    return std::unexpected(exceptionMessage_.value_or(std::string(unknownErrorText)));
}

bool System2Runner::executionSuccessful() const {
    std::lock_guard lock(mutex_);
    return executionSuccessful_;
}

std::optional<std::string> System2Runner::exceptionMessage() const {
    std::lock_guard lock(mutex_);
    return exceptionMessage_;
}

// Returns a copy made under the lock. run does not reset it, so the answer of an earlier run stays
// until the next ask.
std::optional<ServerResult<std::string>> System2Runner::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

} // namespace kv::app
