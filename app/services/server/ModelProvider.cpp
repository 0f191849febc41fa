/*
 * Maps a planner model's raw value to its provider with a linear search through a fixed table.
 */
#include "app/services/server/ModelProvider.h"

#include <array>
#include <utility>

namespace kv::app {
namespace {

// The size must match the rows: with too few, the remainder would be empty pairs, and an empty
// model name would match one instead of reaching the fallback.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> providers = {{
    {"claude-3-5-sonnet", "anthropic"},
    {"claude-3-5-sonnet-20241022", "anthropic"},
    {"jsplan", "anthropic"},
    {"bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0", "aws-bedrock"},
    {"vertex-gemini-2.5-flash", "google"},
    {"gemini-2.5-pro-exp-03-25", "google"},
    {"gemini-2.0-flash", "google"},
    {"gemini-1.5-flash", "google"},
    {"gemini-1.5-pro", "google"},
    {"vertex-claude-3-5-sonnet-v2", "google"},
    {"vertex-claude-3-5-sonnet", "google"},
    {"vertex-gemini-2.0-flash", "google"},
    {"vertex-gemini-2.0-flash-lite", "google"},
    {"gpt-4.1", "openai"},
    {"gpt-4.1-mini", "openai"},
    {"gpt-4.1-nano", "openai"},
    {"gpt-4o-mini", "openai"},
    {"gpt-4o", "openai"},
    {"deepseek-r1-distill-llama-70b", "groq"},
    {"parasail-deepseek-r1", "parasail"},
    {"parasail-qwen25-vl-72b-instruct", "parasail"},
    {"None", "None"},
}};

} // namespace

std::string_view providerForModel(std::string_view modelRawValue) {
    // Names must match in full, so "gemini-2.0-flash" does not catch
    // "vertex-gemini-2.0-flash-lite".
    for (const auto& [model, provider] : providers)
        if (model == modelRawValue)
            return provider;
    return "anthropic";
}

} // namespace kv::app
