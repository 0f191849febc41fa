#pragma once
// Finds the reply text in a planner reply body, whose shape follows the provider of the requested model:
// Claude "content[0].text"; GPT, Parasail and DeepSeek "choices[0].message.content"; Gemini through the
// typed records below (the experimental model through its own record); Gemini on Vertex by key path.

#include "llm/decode/ReplyJson.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

enum class HarmCategory {
    HARM_CATEGORY_UNSPECIFIED,
    HARM_CATEGORY_DEROGATORY,
    HARM_CATEGORY_TOXICITY,
    HARM_CATEGORY_VIOLENCE,
    HARM_CATEGORY_SEXUAL,
    HARM_CATEGORY_MEDICAL,
    HARM_CATEGORY_DANGEROUS,
    HARM_CATEGORY_HARASSMENT,
    HARM_CATEGORY_HATE_SPEECH,
    HARM_CATEGORY_SEXUALLY_EXPLICIT,
    HARM_CATEGORY_DANGEROUS_CONTENT,
    HARM_CATEGORY_CIVIC_INTEGRITY
};
enum class HarmProbability { HARM_PROBABILITY_UNSPECIFIED, NEGLIGIBLE, LOW, MEDIUM, HIGH };

std::string toString(HarmCategory category);
std::optional<HarmCategory> harmCategoryFromString(std::string_view text);
std::string toString(HarmProbability probability);
std::optional<HarmProbability> harmProbabilityFromString(std::string_view text);

struct GeminiContent {
    struct Part {
        std::string text;
    };
    std::vector<Part> parts;
    std::string role;
};

struct GeminiUsageMetadata {
    int64_t promptTokenCount = 0;
    int64_t candidatesTokenCount = 0;
    int64_t totalTokenCount = 0;
};

struct SafetyRating {
    HarmCategory category = HarmCategory::HARM_CATEGORY_UNSPECIFIED;
    HarmProbability probability = HarmProbability::HARM_PROBABILITY_UNSPECIFIED;
};

// The standard Gemini reply.
struct GeminiResponse {
    struct Candidate {
        GeminiContent content;
        std::string finishReason;
        std::optional<double> avgLogprobs;
    };
    std::vector<Candidate> candidates;
    GeminiUsageMetadata usageMetadata;
    std::string modelVersion;

    // Every member is required except avgLogprobs; the error names the first member that failed.
    static std::expected<GeminiResponse, std::string> decode(const nlohmann::json& json);
    nlohmann::ordered_json encode() const;
};

// The reply of the experimental model "gemini-exp-1206".
struct GeminiExperimentalResponse {
    struct Candidate {
        GeminiContent content;
        std::string finishReason;
        int64_t index = 0;
        std::vector<SafetyRating> safetyRatings;
    };
    std::vector<Candidate> candidates;
    GeminiUsageMetadata usageMetadata;
    std::string modelVersion;

    // A category or probability outside the known values fails the whole record.
    static std::expected<GeminiExperimentalResponse, std::string> decode(const nlohmann::json& json);
    nlohmann::ordered_json encode() const;
};

class ModelResponses {
public:
    // The reply text for the model that was asked; absent (with the reason in the debug log) when the
    // body is not a JSON object or no rule finds a text. A Gemini reply without candidate or part gives "".
    // Nesting deeper than maxDepth reads as a body that is not JSON.
    static std::optional<std::string> extractText(std::string_view body, const std::string& model,
                                                  std::size_t maxDepth = llm::decode::defaultMaxDepth);
};

} // namespace kv::agent
