// "/v1/chat/completions": a conversation the client wrote itself, relayed to the user's model as it
// is. Two clients send it: the application's OpenAI-format request (marked "liteLLM"), which reads an
// OpenAI chat completion, and the role-and-text requests with an "agentType" (the application's,
// which reads an Anthropic message, and the agent library's, which reads the OpenAI choice), which get
// the reply that holds the text in every provider's place.

#include "backend/routes/ModelAsk.h"
#include "backend/routes/ModelReplies.h"
#include "backend/routes/ModelRoutes.h"

namespace kv::backend {
namespace {

using nlohmann::json;

Reply chatCompletions(const ModelRoutesServices& services, const Request& request,
                      const platform::CancellationToken& cancellation) {
    auto body = requestBody(request);
    if (!body)
        return std::move(body.error());
    auto messages = requestMessages(*body);
    if (!messages)
        return std::move(messages.error());
    auto answer = askModel(services.model, std::move(*messages), 64 * 1024, cancellation);
    if (!answer)
        return modelErrorReply(answer.error());
    const std::string text = withoutReasoning(*answer);
    if (text.empty())
        return unusableAnswerReply("the answer is only the model's reasoning");
    const std::string model = textMember(*body, "model");
    const auto lite = body->find("liteLLM");
    if (lite != body->end() && lite->is_boolean() && lite->get<bool>())
        return Reply::json(chatCompletionReply(text, model));
    return Reply::json(providerReply(text, model));
}

} // namespace

void addChatCompletionsRoute(RouteTable& table, const ModelRoutesServices& services,
                             std::string_view prefix) {
    table.add("POST", std::string(prefix) + "/v1/chat/completions", bound(services, chatCompletions));
}

} // namespace kv::backend
