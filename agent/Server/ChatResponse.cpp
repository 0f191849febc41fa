/*
 * Converts the back end's chat reply between JSON and ChatResponse. Decoding passes one error
 * string through the readers of all levels and looks at it once at the end, so the caller gets a
 * full response or an error, never a half-filled one. Encoding rebuilds the same member names from
 * the struct.
 */
#include "agent/Server/ChatResponse.h"

#include "llm/decode/StrictReader.h"

namespace kv::agent {

using llm::decode::StrictReader;

std::expected<ChatResponse, std::string> ChatResponse::decode(const nlohmann::json& json) {
    std::string error;
    ChatResponse response;
    StrictReader r(json, "", error);
    // The callback fills a fresh Choice and appends it, so choices keep the order of the array.
    r.objects("choices", [&](StrictReader& c) {
        Choice choice;
        c.optionalText("finish_reason", choice.finishReason);
        c.integer("index", choice.index);
        c.object("message", [&](StrictReader& m) {
            m.text("content", choice.message.content);
            m.optionalText("reasoning_content", choice.message.reasoningContent);
            m.text("role", choice.message.role);
            m.texts("tool_calls", choice.message.toolCalls);
        });
        c.optionalText("stop_reason", choice.stopReason);
        response.choices.push_back(std::move(choice));
    });
    r.integer("created", response.created);
    r.text("id", response.id);
    r.text("model", response.model);
    r.text("object", response.object);
    r.object("usage", [&](StrictReader& u) {
        u.integer("completion_tokens", response.usage.completionTokens);
        u.integer("prompt_tokens", response.usage.promptTokens);
        u.integer("total_tokens", response.usage.totalTokens);
    });
    // Whatever was filled in before the failure is dropped with the local response.
    if (!error.empty())
        return std::unexpected(error);
    return response;
}

// ordered_json keeps the order of insertion, so the assignments below fix the order of the output:
// alphabetical at each level. A new member has to be inserted at its place to keep that.
nlohmann::ordered_json ChatResponse::encode() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& choice : choices) {
        nlohmann::ordered_json c;
        // An unset optional leaves its key out instead of writing null, and optionalText accepts
        // that absence when the text is decoded again.
        if (choice.finishReason)
            c["finish_reason"] = *choice.finishReason;
        c["index"] = choice.index;
        nlohmann::ordered_json m;
        m["content"] = choice.message.content;
        if (choice.message.reasoningContent)
            m["reasoning_content"] = *choice.message.reasoningContent;
        m["role"] = choice.message.role;
        m["tool_calls"] = choice.message.toolCalls;
        c["message"] = std::move(m);
        if (choice.stopReason)
            c["stop_reason"] = *choice.stopReason;
        list.push_back(std::move(c));
    }
    nlohmann::ordered_json out;
    out["choices"] = std::move(list);
    out["created"] = created;
    out["id"] = id;
    out["model"] = model;
    out["object"] = object;
    out["usage"] = {{"completion_tokens", usage.completionTokens},
                    {"prompt_tokens", usage.promptTokens},
                    {"total_tokens", usage.totalTokens}};
    return out;
}

} // namespace kv::agent
