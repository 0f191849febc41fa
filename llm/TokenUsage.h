#pragma once

#include <cstdint>

namespace kv::llm {

// Token counts of hosted model replies.
struct TokenUsage {
    int64_t promptTokens = 0;
    int64_t completionTokens = 0;
    int64_t totalTokens = 0;

    // Adds field by field; a sum that would leave the 64-bit range stays at the largest value.
    void add(const TokenUsage& other);

    friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

} // namespace kv::llm
