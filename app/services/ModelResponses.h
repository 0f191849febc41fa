#pragma once
// Reply text out of the raw model replies that the back end passes through. The rule is chosen by the
// name of the model that was asked (case-sensitive substring tests), in this order:
//   1. name contains "claude": content[0].text
//   2. name contains "gpt", "parasail" or "deepseek": choices[0].message.content
//      (1 and 2 only for a non-empty object; when their text is missing the next rule is tried)
//   then at most one of:
//   3. name is exactly "gemini-exp-1206": the typed GeminiExperimentalResponse
//   4. name contains "gemini" and "vertex", non-empty object: candidates[0].content.parts[0].text
//   5. name contains "gemini" but not "vertex": the typed GeminiResponse
// A typed reply without candidate or part gives the empty text. Every failure goes to the application
// log at error level and gives nothing.
//
// The agent library has a twin of this for its own client; the two are kept apart on purpose.

#include "llm/decode/ReplyJson.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class ModelResponses {
public:
    ModelResponses() = delete;

    // The stable Gemini reply. Every member is required except avgLogprobs.
    struct GeminiResponse {
        struct Candidate {
            struct Content {
                struct Part {
                    std::string text;
                };
                std::vector<Part> parts;
                std::string role;
            };
            Content content;
            std::string finishReason;
            std::optional<double> avgLogprobs;
        };
        struct UsageMetadata {
            int64_t promptTokenCount = 0;
            int64_t candidatesTokenCount = 0;
            int64_t totalTokenCount = 0;
        };
        std::vector<Candidate> candidates;
        UsageMetadata usageMetadata;
        std::string modelVersion;

        // The error names the first member that failed and where.
        static std::expected<GeminiResponse, std::string> decode(const nlohmann::json& json);
        nlohmann::ordered_json encode() const;
    };

    // The reply of the experimental model "gemini-exp-1206". Every member is required; a safety
    // category or probability outside the known texts fails the whole reply.
    struct GeminiExperimentalResponse {
        struct Candidate {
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
            struct SafetyRating {
                HarmCategory category = HarmCategory::HARM_CATEGORY_UNSPECIFIED;
                HarmProbability probability = HarmProbability::HARM_PROBABILITY_UNSPECIFIED;
            };
            struct Content {
                struct Part {
                    std::string text;
                };
                std::vector<Part> parts;
                std::string role;
            };
            Content content;
            std::string finishReason;
            int64_t index = 0;
            std::vector<SafetyRating> safetyRatings;
        };
        struct UsageMetadata {
            int64_t promptTokenCount = 0;
            int64_t candidatesTokenCount = 0;
            int64_t totalTokenCount = 0;
        };
        std::vector<Candidate> candidates;
        UsageMetadata usageMetadata;
        std::string modelVersion;

        static std::expected<GeminiExperimentalResponse, std::string> decode(const nlohmann::json& json);
        nlohmann::ordered_json encode() const;
    };

    // The reply text, or nothing (with the reason in the log). Nesting deeper than maxDepth reads as a
    // body that is not JSON.
    static std::optional<std::string> extractText(std::string_view body, const std::string& model,
                                                  std::size_t maxDepth = llm::decode::defaultMaxDepth);
};

using HarmCategory = ModelResponses::GeminiExperimentalResponse::Candidate::HarmCategory;
using HarmProbability = ModelResponses::GeminiExperimentalResponse::Candidate::HarmProbability;

std::string_view toString(HarmCategory category);
std::optional<HarmCategory> harmCategoryFromString(std::string_view text);
std::string_view toString(HarmProbability probability);
std::optional<HarmProbability> harmProbabilityFromString(std::string_view text);

} // namespace kv::app
