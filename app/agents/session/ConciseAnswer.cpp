/*
 * Builds one prompt from a query and a run's context, sends it as a single user message on a
 * streaming call that shows its text in the chat, and turns the result into a ClosingAnswer. A
 * blank context ends the path before the key is read or a request is made. When the call fails,
 * the cause is logged and handed to the manager as a chat item before failed is returned, so a
 * caller need not report it again.
 */
#include "app/agents/session/ConciseAnswer.h"

#include "app/agents/system1/AgentChatItems.h"
#include "app/conversation/ActionManager.h"
#include "app/services/LanguageServer.h"
#include "app/services/Logger.h"

namespace kv::app {

namespace {

// The text stops just after an opening QUERY tag and is completed by conciseAnswerPrompt. A change
// to its last lines has to fit the closing tags added there and the tail the test expects.
constexpr const char* instruction = R"(You are Kevolta, a web browsing agent and expert analyst.
You will be given a QUERY and a CONTEXT. The CONTEXT may hold internal thoughts, plans, or the content meant for the reply. Your goal is a concise, direct reply to the QUERY that extracts only the user-facing output of the CONTEXT.

Follow these guidelines:
1. Identify the User-Facing Output:
   When the CONTEXT reports a completed action and its results, say that the action is done and present the results.
2. Preserve Essential Structure and Wording:
   Keep direct messages and structured data (XML, Markdown, JSON) as they are worded and structured.
3. Omit Internal Reasoning and Meta-Commentary:
   Give no explanations, justifications, thought processes or descriptions of how the reply is made.
4. No New Information:
   Add nothing that is not in the CONTEXT.
⸻
Example Input:
<QUERY>
Search latest news
</QUERY>
<CONTEXT>
I will search for the latest news.
Searching for the latest news now.
## Latest news
- [Article one](https://example.org/one)
- [Article two](https://example.org/two)
</CONTEXT>
⸻
Example Output:
I searched for the latest news articles. Here are the results:
## Latest news
- [Article one](https://example.org/one)
- [Article two](https://example.org/two)
⸻
Input:
<QUERY>  
)";

constexpr const char* answerModel = "gemini/gemini-2.0-flash-exp";

// The line that says why the run's answer is missing, with the button to the model's settings.
DebugOutputItem answerFailureItem(const LLMError& error) {
    if (error.kind() == LLMError::Case::modelFailure)
        return modelFailureItem(error);
    auto item = DebugOutputItem::fresh();
    // The error's own text is preferred; its description stands in only when that text is empty.
    std::string cause = error.text().empty() ? error.description() : error.text();
    // A server's words often end a sentence of their own.
    if (!cause.ends_with('.'))
        cause += '.';
    // A cause "Timeout" reads "The answer could not be written: Timeout. Check the model in ...";
    // a cause that already ends with a full stop gets no second one.
    item.message = "The answer could not be written: " + cause + " Check the model in Settings \u2192 Model.";
    item.owner = DebugOutputItemOwner::agent;
    item.type = DebugOutputItemType::of(DebugOutputItemKind::modelSetup);
    return item;
}

} // namespace

std::string conciseAnswerPrompt(const std::string& query, const std::string& context) {
    return std::string(instruction) + query + "  \n</QUERY>  \n<CONTEXT>  \n" + context +
           "  \n</CONTEXT>\n⸻\nYour turn:";
}

bool hasAnswerContext(const std::string& context) {
    // An empty string also yields npos, so it counts as blank without a test of its own.
    return context.find_first_not_of(" \t\n\r\v\f") != std::string::npos;
}

ClosingAnswer answerQueryWithContext(const std::string& query, const std::string& context,
                                     ActionManager& manager, const LanguageServer& language,
                                     const std::function<std::string()>& geminiKey) {
    if (!hasAnswerContext(context))
        return ClosingAnswer::notNeeded;
    llm::openai::ChatMessage message;
    message.role = llm::openai::Role::user;
    message.text = conciseAnswerPrompt(query, context);
    // An unset geminiKey is replaced by an empty key, because calling an empty std::function would
    // throw.
    auto reply = language.chatStreamViaCF(llmGoal::controller_ask, {message}, manager, answerModel,
                                          geminiKey ? geminiKey() : std::string(), 0,
                                          StreamDisplay{.showInChat = true});
    if (reply)
        return ClosingAnswer::written;
    Logger::error("The concise answer failed: " + reply.error().description());
    manager.appendChatItem(answerFailureItem(reply.error()));
    return ClosingAnswer::failed;
}

} // namespace kv::app
