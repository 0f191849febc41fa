/*
 * Keeps running token counts for model replies. set() overwrites and add() accumulates; both leave
 * the counts alone when a reply has no usage block. The chat form of add() wraps its block in a
 * TokenUsage and passes it on, so all sums go through one saturating addition.
 */
#include "llm/TokenUsage.h"

#include "llm/openai/ChatTypes.h"

#include <limits>

namespace kv::llm {
namespace {
// The builtin returns true on overflow, which needs two operands of the same sign, so the sign of
// b tells the direction: max + 1 stays at max, min + -1 at min.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}
} // namespace

void TokenUsage::set(const std::optional<openai::ChatUsage>& chatUsage) {
    if (!chatUsage)
        return;
    promptTokens = chatUsage->promptTokens;
    completionTokens = chatUsage->completionTokens;
    totalTokens = chatUsage->totalTokens;
}

void TokenUsage::set(const std::optional<openai::EmbeddingsUsage>& embeddingUsage) {
    if (!embeddingUsage)
        return;
    promptTokens = embeddingUsage->promptTokens;
    totalTokens = embeddingUsage->totalTokens;
}

void TokenUsage::add(const std::optional<openai::ChatUsage>& chatUsage) {
    if (!chatUsage)
        return;
    add(TokenUsage{chatUsage->promptTokens, chatUsage->completionTokens, chatUsage->totalTokens});
}

void TokenUsage::add(const TokenUsage& other) {
    promptTokens = saturatingAdd(promptTokens, other.promptTokens);
    completionTokens = saturatingAdd(completionTokens, other.completionTokens);
    totalTokens = saturatingAdd(totalTokens, other.totalTokens);
}

std::string toString(const TokenUsage& usage) {
    return "TokenUsage(promptTokens: " + std::to_string(usage.promptTokens) +
           ", completionTokens: " + std::to_string(usage.completionTokens) +
           ", totalTokens: " + std::to_string(usage.totalTokens) + ")";
}

} // namespace kv::llm
