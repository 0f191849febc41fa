#pragma once
// Runs one JavaScript program that the desktop planner wrote, in a fresh script context on a script
// thread of its own (never the main thread). The program acts through the primitives of a foreground
// primitive table, each a global function taking one object of named arguments, and through `ask`
// (a question to the language service in the agent's persona), `pageContent` (the focused window's
// tree text and a screenshot) and `console.log`. `JSON.parse` is replaced by a tolerant form that
// first digs the JSON out of model prose.
//
// Primitives, `ask` and the console callback run on a worker of the runner while the script thread
// waits for them: the engine's watchdog interrupts blocking calls made on the script thread itself.
// Every primitive, `ask` and `pageContent` call counts one step; a call that finds the count at the
// limit throws "Reached maximum number of steps." and does nothing. A cancelled run token makes the
// next primitive throw "cancelled by request" and the next `ask` throw "Cancelled by user".
//
// A pure-script loop that never calls a native is ended by the engine's watchdog (ScriptEngine.h):
// the run fails with "JavaScript execution terminated.".

#include "agent/ActionSpace/PrimeActionProtocol.h"
#include "llm/LLMError.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/Cancellation.h"
#include "platform/script/ScriptValue.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {
class ScriptThread;
} // namespace kv::platform

namespace kv::agent {

// The language service's chat as `ask` uses it (goal controller_ask, model gemini-2.0-flash); it
// gives up when the token is cancelled.
using AskChat = std::function<llm::LLMResult<std::string>(
    const std::vector<llm::openai::ChatMessage>& messages, const platform::CancellationToken& token)>;

struct PageContent {
    // The focused window's full tree text.
    std::string text;
    // The screen under the pointer as base-64 PNG; empty when there is none.
    std::string imageBase64;
};

struct JSActionRunnerParts {
    PrimitiveTable primitives;
    // Absent: every `ask` answers "Language server error.".
    AskChat ask;
    // The focused window's tree text; absent without a focused window.
    std::function<std::optional<std::string>()> pageText;
    // The screenshot of `pageContent` as base-64 PNG ("" without one).
    std::function<std::string()> pageImage;
    std::function<void(const std::string&)> consoleLogCallBack;
    // The run's cancellation (the agent's isCancelling).
    platform::CancellationToken cancellation;
    // Marks the shared agent's outcome canceled (an `ask` that finds the run cancelled).
    std::function<void()> markCanceled;
    // The wall clock `ask` tells the model (the system's when unset).
    std::function<std::chrono::system_clock::time_point()> now;
    int step = 0;
    int maxSteps = 15;
};

class JSActionRunner {
public:
    // The program's value (none for undefined), or the text of the exception that ended it.
    using Result = std::expected<std::optional<platform::ScriptValue>, std::string>;

    static constexpr std::string_view maxStepsText = "Reached maximum number of steps.";
    static constexpr std::string_view cancelledText = "cancelled by request";
    static constexpr std::string_view askCancelledText = "Cancelled by user";

    explicit JSActionRunner(JSActionRunnerParts parts);
    ~JSActionRunner();
    JSActionRunner(const JSActionRunner&) = delete;
    JSActionRunner& operator=(const JSActionRunner&) = delete;

    // Runs "(function(){ " + code + "\n})()"; refuses the main thread. A runner serves one program.
    Result run(const std::string& code);

    // Calls of primitives, `ask` and `pageContent` so far (the starting count included).
    int step() const;
    bool executionSuccessful() const;
    std::optional<std::string> exceptionMessage() const;

    // True on the thread of a native that a runner's program called (a primitive, `ask`, the console
    // callback) while it runs: work started there belongs to that program.
    static bool insideProgram();

    // The system message of `ask` at that time.
    static std::string askPersona(std::chrono::system_clock::time_point now);
    // The JSON text `JSON.parse` reads from a model reply: a <json> block, a fenced block (with an
    // optional language word), everything after the first "json", else the whole text.
    static std::string extractJsonText(std::string_view text);

    struct State;

private:
    std::shared_ptr<State> state_;
    // The script thread; the natives' worker goes with its context.
    std::unique_ptr<platform::ScriptThread> thread_;
};

} // namespace kv::agent
