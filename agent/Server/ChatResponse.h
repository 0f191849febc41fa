#pragma once
// The back end's chat reply as the library's chat client reads it. Decoding is strict: every member
// not marked optional must be present with its type. Optional members that are absent (or null) are
// left out when encoding.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

struct ChatResponse {
    struct Message {
        std::string content;
        std::optional<std::string> reasoningContent;
        std::string role;
        std::vector<std::string> toolCalls;
    };
    struct Choice {
        std::optional<std::string> finishReason;
        int64_t index = 0;
        Message message;
        std::optional<std::string> stopReason;
    };
    struct Usage {
        int64_t completionTokens = 0;
        int64_t promptTokens = 0;
        int64_t totalTokens = 0;
    };

    std::vector<Choice> choices;
    int64_t created = 0;
    std::string id;
    std::string model;
    std::string object;
    Usage usage;

    // The error names the path of the first member that failed, e.g. choices[0].message.tool_calls[0].
    static std::expected<ChatResponse, std::string> decode(const nlohmann::json& json);
    nlohmann::ordered_json encode() const;
};

} // namespace kv::agent
