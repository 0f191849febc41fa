#pragma once
// The native functions that every script runner installs: ten names bound to one tab's dispatcher,
// and the blocking question to a language model behind `ask`.
//
// Every native blocks its caller and refuses the main thread, where the main-thread work it waits
// for could never run. Waits end on the run's cancellation: `open` waits at most openTimeout for the
// load to end, `ask` at most askTimeout for the model.

#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"
#include "app/agents/runners/ScriptTab.h"
#include "app/conversation/ConversationServices.h"
#include "app/services/PlannerModel.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kv::app {

class ActionManager;
class GeneralController;

// One native: takes the script's argument (nil when the script passed none) and returns its outcome.
using NativeFunction = std::function<agent::OutcomePtr(const agent::Value&)>;
using NativeTable = std::map<std::string, NativeFunction, std::less<>>;

// The ten names, in the order the table lists them.
inline constexpr std::string_view nativeFunctionNames[] = {
    "open", "click", "sleep", "wait", "type", "ask", "press", "setSlider", "scroll", "showhtml"};

// Whose key a model question takes.
enum class AskKey { anthropic, google };

struct NativeServices {
    std::shared_ptr<GeneralController> controller;
    // The page-script controller's scroll (the table's `scroll` goes to it directly).
    std::function<agent::OutcomePtr(const agent::Value&)> scroll;
    // Absent: `open` fails at once and `showhtml` loads nothing.
    std::shared_ptr<ScriptTab> tab;
    // The conversation that shows the streamed answer of `ask`; absent: a fresh one that shows nothing.
    std::shared_ptr<ActionManager> actionManager;
    std::shared_ptr<platform::Clock> clock;
    platform::CancellationToken token;
    // The provider key of a model question, from the secret store or the settings; empty by default.
    std::function<std::string(AskKey)> modelKey;
    std::chrono::milliseconds openTimeout{std::chrono::seconds(65)};
    std::chrono::milliseconds askTimeout{std::chrono::seconds(90)};
};

NativeTable makeNativeFunctions(const NativeServices& services);

// The user's own provider key of a model question, read at each question through the reader of the
// conversation's back-end client (BackendContext::modelKey); empty when none is stored, and an empty
// reader without a conversation or client.
std::function<std::string(AskKey)> conversationModelKey(const std::shared_ptr<ActionManager>& conversation);

// Waits up to 5 s for the page, then asks the model the question (a string) and waits for its answer,
// shown while it arrives as display says: a script's `ask` streams it into the conversation's working
// monologue; a page question whose answer the caller shows itself shows nothing.
agent::OutcomePtr askNative(const agent::Value& question, const NativeServices& services,
                            ChatDisplay display = ChatDisplay::lastActiveMonologue);

// Whether `open` may load the text: an http or https address, about:blank, or a text without a
// scheme (which the tab turns into an address or a search).
bool openableText(std::string_view text);

} // namespace kv::app
