#pragma once
// What became of one subtask, and of one plan: the code run, its result and the verifier's verdict.
// Their JSON objects carry exactly the field names, every value a string; decoding requires every
// key.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace kv::app {

struct SubtaskOutcome {
    std::string subtask;
    std::string code;
    std::string result;
    std::string verificationConclusion;
    std::string verificationExplanation;

    nlohmann::ordered_json toJson() const;
    static std::expected<SubtaskOutcome, std::string> fromJson(const nlohmann::json& json);
    bool operator==(const SubtaskOutcome&) const = default;
};

struct PlanOutcome {
    std::string code;
    std::string result;
    std::string verificationConclusion;
    std::string verificationExplanation;

    nlohmann::ordered_json toJson() const;
    static std::expected<PlanOutcome, std::string> fromJson(const nlohmann::json& json);
    bool operator==(const PlanOutcome&) const = default;
};

} // namespace kv::app
