/*
 * Puts a question to a model on a background task and turns the way it ends into a script value or
 * a script error. askBeside gives the task a token derived from the run's and a shared slot for
 * the reply; askAnswerValue then reads the result on two levels, an empty optional for no answer
 * and an error inside a filled one.
 */
#include "app/agents/runners/ScriptAsk.h"

#include "agent/Utilities/StringUtilities.h"
#include "app/services/Logger.h"

#include <memory>

namespace kv::app {

std::optional<ServerResult<std::string>>
askBeside(const ScriptChat& chat, std::vector<llm::openai::ChatMessage> messages, const AskWait& wait) {
    // A question still running after the wait keeps its own answer slot; it is never read.
    auto reply = std::make_shared<std::optional<ServerResult<std::string>>>();
    platform::CancellationSource questionSource(wait.token);
    const auto id = wait.tasks.start(
        std::string(wait.taskName),
        [chat, messages = std::move(messages), reply](const platform::CancellationToken& token) {
            if (chat)
                *reply = chat(messages, token);
        },
        questionSource.token());
    const auto waited = wait.tasks.waitFor({id}, wait.clock, wait.timeout, wait.token);
    questionSource.cancel();
    // The task writes the slot without a lock, so it is read only after the wait reports idle.
    // Without a chat the task ends at once and the slot stays empty.
    if (waited != platform::BackgroundTasks::Wait::idle || wait.token.isCancelled())
        return std::nullopt;
    return *reply;
}

platform::NativeResult askAnswerValue(const std::optional<ServerResult<std::string>>& answer) {
    if (!answer) {
        Logger::error("Language server error.");
        return std::unexpected(platform::ScriptThrow{"Language server error."});
    }
    if (!*answer) {
        Logger::error("ask failed with error: " + answer->error().description());
        return std::unexpected(platform::ScriptThrow{answer->error().description()});
    }
    Logger::debug("ask output: " + **answer);
    return platform::ScriptValue(agent::trimWhitespaceAndNewlines(**answer));
}

} // namespace kv::app
