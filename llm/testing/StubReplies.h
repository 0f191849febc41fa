#pragma once
// What a loopback stub answers for an OpenAI-compatible model server: a chat completion and the
// replies of the stub's routes for a chat and for an embeddings request.

#include <nlohmann/json.hpp>

#include <string>

namespace kv::llm::testing {

// A chat completion of the model answering content.
inline nlohmann::json chatCompletion(const std::string& content, const std::string& model = "local-model") {
    return {{"id", "chatcmpl-local"},
            {"object", "chat.completion"},
            {"created", 1765850000},
            {"model", model},
            {"choices",
             {{{"index", 0},
               {"message", {{"role", "assistant"}, {"content", content}}},
               {"finish_reason", "stop"}}}},
            {"usage", {{"prompt_tokens", 900}, {"completion_tokens", 60}, {"total_tokens", 960}}}};
}

// The stub's reply to a chat request: that completion.
inline nlohmann::json chatReply(const std::string& content, const std::string& model = "gpt-4o") {
    return {{"status", 200}, {"json", chatCompletion(content, model)}};
}

// The stub's reply to an embeddings request: one small vector, {0.25, 0.5, 0.75}.
inline nlohmann::json embeddingsReply(const std::string& model = "text-embedding-3-small") {
    return {{"status", 200},
            {"json",
             {{"object", "list"},
              {"data", {{{"object", "embedding"}, {"embedding", {0.25, 0.5, 0.75}}, {"index", 0}}}},
              {"model", model},
              {"usage", {{"prompt_tokens", 1}, {"total_tokens", 1}}}}}};
}

} // namespace kv::llm::testing
