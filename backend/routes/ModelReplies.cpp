/*
 * Builds the JSON replies of the model routes, from a model's text or from its error. An error's
 * kind decides the HTTP status in one place, and the error reply adds the kind and the server's
 * own status beside the text. Both success formats take their choices array from the same helper
 * and their ids from the same per-thread random generator.
 */
#include "backend/routes/ModelReplies.h"

#include <chrono>
#include <random>

namespace kv::backend {
namespace {

long long createdSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

nlohmann::ordered_json openAIChoices(const std::string& text) {
    // array() makes the outer list a JSON array whatever its contents look like; here it holds one
    // choice, an object.
    return nlohmann::ordered_json::array(
        {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}});
}

} // namespace

int statusFor(const ModelError& error) {
    switch (error.kind) {
    case ModelError::Kind::notConfigured:
    case ModelError::Kind::unavailable:
    case ModelError::Kind::cancelled:
    case ModelError::Kind::noEmbeddings:
        return 503;
    case ModelError::Kind::refused:
        // Of the refusals only 429 passes through. A 401 from the model's server becomes 502, so
        // the client does not take it for a verdict on its own request.
        return error.status == 429 ? 429 : 502;
    case ModelError::Kind::transport:
        return 504;
    case ModelError::Kind::malformed:
    case ModelError::Kind::empty:
    case ModelError::Kind::tooLong:
        return 502;
    }
    // Reached only by a value that is none of the enumerators. Without a default label, a compiler
    // can still warn about a kind the switch leaves out.
    return 502;
}

Reply modelErrorReply(const ModelError& error) {
    nlohmann::json body{{"error", error.message}, {modelFailureField, toString(error.kind)}};
    // Status 0 means the error came without an HTTP status, so the field is left out instead of
    // sent as 0.
    if (error.status != 0)
        body[modelStatusField] = error.status;
    return Reply::json(body, statusFor(error));
}

Reply unusableAnswerReply(const std::string& reason) {
    return Reply::json({{"error", "The model's answer could not be used: " + reason + "."},
                        {modelFailureField, unusableAnswerFailure}},
                       502);
}

std::string newSessionId() {
    // Each thread seeds its own generator once, so concurrent requests need no lock here.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i)
        id.push_back(digits[generator() % 16]);
    // 16 divides the generator's range of 2^64 evenly, so each digit is equally likely.
    return id;
}

nlohmann::ordered_json chatCompletionReply(const std::string& text, const std::string& model) {
    return {{"id", "chatcmpl-" + newSessionId()},
            {"object", "chat.completion"},
            {"created", createdSeconds()},
            {"model", model},
            {"choices", openAIChoices(text)},
            {"usage", {{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}}};
}

nlohmann::ordered_json providerReply(const std::string& text, const std::string& model) {
    // The same text goes in three times, and the token counts are placeholders of 0 for clients
    // that expect the fields.
    nlohmann::ordered_json reply = {
        {"id", "msg-" + newSessionId()},
        {"object", "chat.completion"},
        {"type", "message"},
        {"role", "assistant"},
        {"created", createdSeconds()},
        {"model", model},
        // OpenAI
        {"choices", openAIChoices(text)},
        // Anthropic
        {"content", nlohmann::ordered_json::array({{{"type", "text"}, {"text", text}}})},
        {"stop_reason", "end_turn"},
        {"stop_sequence", nullptr},
        {"usage",
         {{"input_tokens", 0},
          {"output_tokens", 0},
          {"prompt_tokens", 0},
          {"completion_tokens", 0},
          {"total_tokens", 0}}},
        // Gemini
        {"candidates",
         nlohmann::ordered_json::array(
             {{{"content", {{"parts", nlohmann::ordered_json::array({{{"text", text}}})}, {"role", "model"}}},
               {"finishReason", "STOP"},
               {"index", 0},
               {"safetyRatings", nlohmann::ordered_json::array()}}})},
        {"usageMetadata", {{"promptTokenCount", 0}, {"candidatesTokenCount", 0}, {"totalTokenCount", 0}}},
        {"modelVersion", model}};
    return reply;
}

} // namespace kv::backend
