#pragma once

#include "llm/openai/ChatTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kv::llm {

// Token counts of hosted model replies.
struct TokenUsage {
    int64_t promptTokens = 0;
    int64_t completionTokens = 0;
    int64_t totalTokens = 0;

    // All three counts from a chat reply's usage block; nothing changes when it is absent.
    void set(const std::optional<openai::ChatUsage>& chatUsage);
    // Prompt and total counts from an embedding reply; completionTokens keeps its value.
    void set(const std::optional<openai::EmbeddingsUsage>& embeddingUsage);
    // Adds a chat reply's counts when the block is present.
    void add(const std::optional<openai::ChatUsage>& chatUsage);
    // Adds field by field; a sum that would leave the 64-bit range stays at the largest value.
    void add(const TokenUsage& other);

    friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// "TokenUsage(promptTokens: 1, completionTokens: 2, totalTokens: 3)", as the agent prints it.
std::string toString(const TokenUsage& usage);

} // namespace kv::llm
