#pragma once
// The question a script runner's `ask` puts to a language model while the script waits: the chat runs
// as a background task beside the script's thread, which waits for it at most a time limit and ends
// with the run's token. A stop or the time limit ends the question too.

#include "app/services/server/LLMError.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/script/ScriptFunction.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// One question to the language service, ending when the token is cancelled.
using ScriptChat = std::function<ServerResult<std::string>(const std::vector<llm::openai::ChatMessage>&,
                                                           const platform::CancellationToken&)>;

struct AskWait {
    platform::BackgroundTasks& tasks;
    platform::Clock& clock;
    std::chrono::milliseconds timeout;
    platform::CancellationToken token; // the run's
    std::string_view taskName;
};

// The answer, or nothing without a chat, after the time limit, or when the run stopped meanwhile: an
// answer that arrives with a stop is dropped, since the stopped agent must not act on it.
std::optional<ServerResult<std::string>>
askBeside(const ScriptChat& chat, std::vector<llm::openai::ChatMessage> messages, const AskWait& wait);

// What the script gets: the answer's text trimmed. A failed question throws in the script, with the
// error's description, or "Language server error." when there is no answer (errors logged): an
// error never reads as the model's answer.
platform::NativeResult askAnswerValue(const std::optional<ServerResult<std::string>>& answer);

} // namespace kv::app
