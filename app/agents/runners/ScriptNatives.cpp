/*
 * Builds the table of functions that a script can call and carries out the ones that need no
 * controller operation: sleeping, loading an address or a document, and asking a model.
 * makeNativeFunctions binds the services into the entries by copy, so later changes to the
 * caller's struct do not reach a table already made. Calls that wait do so on the run's token and
 * report a stop as canceled, apart from failure and timeout. askNative also derives a token of its
 * own, with which it ends its request when it stops waiting.
 */
#include "app/agents/runners/ScriptNatives.h"

#include "agent/Core/ReturnValueText.h"
#include "agent/Utilities/StringUtilities.h"
#include "app/control/controllers/GeneralController.h"
#include "app/control/controllers/PageLoadWait.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/conversation/PersonaPrompt.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/MainActor.h"
#include "platform/core/WorkQueue.h"

#include <cctype>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kv::app {

namespace {

using agent::OutcomePtr;
using agent::OutcomeType;
using agent::OutcomeV2;
using agent::Value;

// Compared with the whole reply before trimming, so an answer that merely quotes this sentence
// still counts as an answer.
constexpr std::string_view languageServiceFailure = "Error: An unexpected error occurred.";

OutcomePtr outcome(OutcomeType result, std::vector<std::string> messages = {}, Value value = {}) {
    return OutcomeV2::make(result, std::move(messages), std::move(value));
}

// Takes numbers only: a text such as "2" is not parsed and gives nothing, like nil.
std::optional<double> secondsOf(const Value& value) {
    if (const auto* i = value.get<int64_t>())
        return static_cast<double>(*i);
    if (const auto* f = value.get<float>())
        return static_cast<double>(*f);
    if (const auto* d = value.get<double>())
        return *d;
    return std::nullopt;
}

OutcomePtr sleepNative(const Value& argument, const NativeServices& services) {
    auto result = outcome(OutcomeType::failure);
    const auto seconds = secondsOf(argument);
    // Infinity has to be refused here, since the lower bound below would let it through as an
    // endless sleep.
    if (!seconds || !std::isfinite(*seconds)) {
        result->addMessage("Error: 'time' is required in (seconds)");
        return result;
    }
    // A negative time means no pause, not an error: -3.0 becomes 0 s, and the clock is still
    // called, so its answer about a stop still decides the result.
    const auto duration = std::chrono::duration<double>(std::max(0.0, *seconds));
    if (services.clock->sleep(duration, services.token))
        result->setResult(OutcomeType::success);
    else
        result->setResult(OutcomeType::canceled);
    return result;
}

OutcomePtr openNative(const Value& argument, const NativeServices& services) {
    const std::string* text = argument.string();
    if (!text)
        return outcome(OutcomeType::failure);
    if (!openableText(*text))
        return outcome(OutcomeType::failure, {"Only http, https and about:blank addresses can be opened"});
    if (!services.tab)
        return outcome(OutcomeType::failure, {"No tab to open the address in"});
    // The box exists before the load starts, so a load that ends at once still has a place to
    // report to.
    auto box = LoadCompletionBox::make();
    services.tab->loadURLString(*text, openCompletionHandler(box));
    // What the load reported is returned before the token is looked at. An empty result means that
    // the wait ended without a report, and the token then tells a stop from the time limit.
    if (auto reported = box->wait(services.openTimeout, services.token))
        return reported;
    if (services.token.isCancelled())
        return outcome(OutcomeType::canceled, {"cancelled by request"});
    return outcome(OutcomeType::timeout, {"The page did not finish loading in time"});
}

OutcomePtr showHTMLNative(const Value& argument, const NativeServices& services) {
    Logger::debug("Entering showhtml.");
    const std::string* html = argument.string();
    if (!html)
        return outcome(OutcomeType::failure, {"No input found"});
    Logger::debug(std::string("showhtml: Is main thread:") +
                  (platform::MainActor::isMainThread() ? "true" : "false"));
    // Does not wait for the page. Success means that the input was a text, and it is returned
    // without a tab too.
    if (services.tab)
        services.tab->loadHTML(*html);
    return outcome(OutcomeType::success, {"Load html"});
}

// Binds a controller operation; a table made without a controller fails those calls.
NativeFunction controllerCall(const NativeServices& services,
                              OutcomePtr (*operation)(GeneralController&, const Value&)) {
    // Holds the controller itself, so it lives as long as the table entry. The operation is a
    // plain function pointer, so the lambdas passed in must not capture anything; what they need
    // comes through their two parameters.
    return [controller = services.controller, operation](const Value& argument) {
        if (!controller)
            return outcome(OutcomeType::failure, {"No controller for the tab"});
        return operation(*controller, argument);
    };
}

// The answer of a model question once it has come.
struct AnswerBox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<ServerResult<std::string>> answer; // guarded by mutex
};

} // namespace

bool openableText(std::string_view text) {
    // A scheme is letters, digits, "+", "-" and "." after a first letter, ended by ":"; what follows
    // a host name's colon is a port (digits), which is no scheme.
    const auto colon = text.find(':');
    // The early returns mean that the text has no scheme and may be opened; a text that has one
    // goes on to the short list at the end.
    if (colon == std::string_view::npos || colon == 0)
        return true;
    const std::string_view scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front())))
        return true;
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return true;
    const std::string_view rest = text.substr(colon + 1);
    if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front())) && scheme.find('.') != 0)
        return true;
    std::string lower(scheme);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "http" || lower == "https")
        return true;
    return lower == "about" && rest == "blank";
}

// Runs the request on a worker thread of its own, so this thread can stop waiting at the time
// limit or on a stop. The worker is joined before the function returns, so the chat must end soon
// after its token is cancelled, or the caller is held up with it.
agent::OutcomePtr askNative(const agent::Value& question, const NativeServices& services,
                            ChatDisplay display) {
    platform::MainActor::requireWorkerThread("askNative");
    if (services.controller)
        waitForPageLoading(services.controller->controlledTab.get(), *services.clock, {5.0, ClosingLine::log},
                           services.token);
    const std::string* text = question.string();
    if (!text)
        return outcome(OutcomeType::failure, {"No input found"});

    // A missing tab counts as not external.
    auto conversation = services.actionManager ? services.actionManager : ActionManager::create();
    const auto tab = conversation->browserTab();
    const bool external = tab && tab->apiRequest();
    // Key, model and message form are chosen by the same flag and must stay in step. An API
    // request takes the Anthropic key, the Claude model and a single message; otherwise it is the
    // Google key, the Gemini model and a system message beside the user's.
    const auto key = external ? AskKey::anthropic : AskKey::google;
    const std::string model =
        external ? "anthropic/claude-3-5-sonnet-20241022" : "gemini/gemini-2.0-flash-exp";
    // Without a reader the key is empty and the question is still sent.
    const std::string apiKey = services.modelKey ? services.modelKey(key) : std::string();
    auto messages = personaPrompt(*text, external ? PersonaForm::singleMessage : PersonaForm::systemAndUser,
                                  services.clock->wallNow());
    if (external)
        Logger::debug("asking with PythonAPI");

    auto box = std::make_shared<AnswerBox>();
    // A stop of the run cancels this source as well, while cancelling this source leaves the run's
    // token alone.
    platform::CancellationSource request(services.token);
    {
        // The inner block sets the lifetime: at its end the wake callback is removed first and
        // then the worker is joined, both before the answer is read.
        platform::WorkQueue worker({.kind = platform::WorkQueue::Kind::dedicated, .name = "kv-ask"});
        worker.post([box, conversation, messages = std::move(messages), model, apiKey, display,
                     token = request.token()](const platform::CancellationToken&) {
            Logger::debug("Starting to ask LLM");
            const auto& chat = conversation->services().languageChat;
            ServerResult<std::string> answer =
                chat ? chat(llmGoal::controller_ask, messages, *conversation, model, apiKey, display, token)
                     : std::unexpected(LLMError::unknownError("no language service"));
            {
                // The lock covers just the hand-over. Held during the chat, it would keep the
                // waiting thread from returning at its time limit, because a timed wait has to
                // take the mutex again before it ends.
                std::lock_guard lock(box->mutex);
                box->answer = std::move(answer);
            }
            box->arrived.notify_all();
        });
        // A cancellation does not change the box, so the waiter has to be woken for it. Taking and
        // releasing the mutex first closes a gap: a cancel that fell between the waiter's check
        // and its going to sleep would otherwise notify no one, and the wait would last the whole
        // askTimeout.
        platform::CancellationCallback wake(request.token(), [box] {
            { std::lock_guard lock(box->mutex); }
            box->arrived.notify_all();
        });
        std::unique_lock lock(box->mutex);
        box->arrived.wait_for(lock, services.askTimeout,
                              [&] { return box->answer.has_value() || request.isCancelled(); });
        // Must come before the cancel, which can run the wake callback on this thread, and that
        // callback takes the same mutex. The worker needs it too, to store its answer before it
        // can be joined.
        lock.unlock();
        request.cancel(); // ends a request still under way; the worker is joined here
    }
    Logger::debug("Finished LLM call.");
    // Asks the run's token, not the request's, which has been cancelled by now however the wait
    // ended. A stop wins even over an answer that has arrived.
    if (services.token.isCancelled())
        return outcome(OutcomeType::canceled, {"cancelled by request"});
    // An answer that the chat delivered between the time limit and the join is used like one that
    // came in time.
    std::lock_guard lock(box->mutex);
    if (!box->answer) {
        return outcome(OutcomeType::failure, {"Language server error."});
    }
    if (!*box->answer)
        return outcome(OutcomeType::failure, {box->answer->error().description()});
    const std::string& reply = **box->answer;
    // This failure carries its text as the return value and has no message, unlike the failures
    // above.
    if (reply == languageServiceFailure) {
        Logger::error("LanguageService error");
        return outcome(OutcomeType::failure, {}, Value("replanning..."));
    }
    return outcome(OutcomeType::success, {}, Value(agent::trimWhitespaceAndNewlines(reply)));
}

NativeTable makeNativeFunctions(const NativeServices& services) {
    NativeTable table;
    auto refuseMain = [](NativeFunction fn) -> NativeFunction {
        return [fn = std::move(fn)](const Value& argument) {
            platform::MainActor::requireWorkerThread("script native");
            return fn(argument);
        };
    };
    table["open"] = refuseMain([services](const Value& a) { return openNative(a, services); });
    table["click"] = refuseMain(controllerCall(services, [](GeneralController& c, const Value& a) {
        if (auto target = clickTargetFromValue(a))
            return c.click(*target);
        return outcome(OutcomeType::failure, {"Failed to find element with id " + agent::stringifyValue(a)});
    }));
    table["sleep"] = refuseMain([services](const Value& a) { return sleepNative(a, services); });
    // Copies the entry, so "sleep" must be set first; otherwise an empty function would be stored
    // under both names.
    table["wait"] = table["sleep"];
    table["type"] =
        refuseMain(controllerCall(services, [](GeneralController& c, const Value& a) { return c.type(a); }));
    table["ask"] = refuseMain([services](const Value& a) { return askNative(a, services); });
    table["press"] =
        refuseMain(controllerCall(services, [](GeneralController& c, const Value& a) { return c.press(a); }));
    table["setSlider"] = refuseMain(
        controllerCall(services, [](GeneralController& c, const Value& a) { return c.setSlider(a); }));
    // Binds the scroll function alone, and a missing one is noticed at the call, not when the
    // table is made.
    table["scroll"] = refuseMain([scroll = services.scroll](const Value& a) {
        return scroll ? scroll(a) : outcome(OutcomeType::failure, {"No page to scroll"});
    });
    // Has no thread check in front, as it hands the document over without waiting for the load.
    table["showhtml"] = [services](const Value& a) { return showHTMLNative(a, services); };
    return table;
}

std::function<std::string(AskKey)> conversationModelKey(const std::shared_ptr<ActionManager>& conversation) {
    const KevoltaServer* server = conversation ? conversation->services().server : nullptr;
    // Returns an empty function, which askNative tests for before it calls the reader.
    if (!server || !server->context().modelKey)
        return {};
    // Captures a copy of the reader and not the conversation, so holding the result does not keep
    // the conversation alive.
    return [read = server->context().modelKey](AskKey key) {
        return read(key == AskKey::anthropic ? "anthropic" : "google").value_or(std::string());
    };
}

} // namespace kv::app
