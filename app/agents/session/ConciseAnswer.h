#pragma once
// The concise answer that closes a successful fast run (and a replayed saved action): the query and
// the working monologue go to the language service, which writes a short reply with only what the
// user is meant to see into the chat as it streams. A context that holds nothing but blanks sends
// no request. When the reply fails, the chat says why.

#include <functional>
#include <string>

namespace kv::app {

class ActionManager;
class LanguageServer;

// The whole prompt: the fixed instruction, the query and the context in their tags.
std::string conciseAnswerPrompt(const std::string& query, const std::string& context);

// What became of the closing answer.
enum class ClosingAnswer { written, notNeeded, failed };

// Whether the context holds more than blanks and line breaks.
bool hasAnswerContext(const std::string& context);

// Blocks until the stream ends (worker thread). geminiKey reads the key of the Gemini model from
// the secret store at each call; it is never logged.
ClosingAnswer answerQueryWithContext(const std::string& query, const std::string& context,
                                     ActionManager& manager, const LanguageServer& language,
                                     const std::function<std::string()>& geminiKey);

} // namespace kv::app
