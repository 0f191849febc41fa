#pragma once
// The planner's model. The raw value is the model id the back end and the model providers
// understand; languageServiceModelId is the id named in language-service requests, which differs
// for some cases.

#include "app/services/RawValue.h"

#include <string>

namespace kv::app {

enum class PlannerModel {
    claude35Sonnet,
    claude35Sonnet1022,
    claude37Sonnet0219,
    gemini2p5flash,
    gemini25pro,
    gemini2flash,
    gemini15flash,
    gemini15pro,
    gpt4p1,
    gpt4p1mini,
    gpt4p1nano,
    gpt4omini,
    gpt4o,
    groqDeepseek,
    parasailDeepSeek,
    parasailQwen25VL72bInstruct,
    vertexClaude35SonnetV2,
    vertexClaude35Sonnet,
    vertexGemini2Flash,
    vertexGemini2FlashLite,
    jsplan,
    none,
};

template <> struct RawValues<PlannerModel> {
    static constexpr std::array<std::pair<PlannerModel, std::string_view>, 22> rows{{
        {PlannerModel::claude35Sonnet, "claude-3-5-sonnet"},
        {PlannerModel::claude35Sonnet1022, "claude-3-5-sonnet-20241022"},
        {PlannerModel::claude37Sonnet0219, "bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0"},
        {PlannerModel::gemini2p5flash, "vertex-gemini-2.5-flash"},
        {PlannerModel::gemini25pro, "gemini-2.5-pro-exp-03-25"},
        {PlannerModel::gemini2flash, "gemini-2.0-flash"},
        {PlannerModel::gemini15flash, "gemini-1.5-flash"},
        {PlannerModel::gemini15pro, "gemini-1.5-pro"},
        {PlannerModel::gpt4p1, "gpt-4.1"},
        {PlannerModel::gpt4p1mini, "gpt-4.1-mini"},
        {PlannerModel::gpt4p1nano, "gpt-4.1-nano"},
        {PlannerModel::gpt4omini, "gpt-4o-mini"},
        {PlannerModel::gpt4o, "gpt-4o"},
        {PlannerModel::groqDeepseek, "deepseek-r1-distill-llama-70b"},
        {PlannerModel::parasailDeepSeek, "parasail-deepseek-r1"},
        {PlannerModel::parasailQwen25VL72bInstruct, "parasail-qwen25-vl-72b-instruct"},
        {PlannerModel::vertexClaude35SonnetV2, "vertex-claude-3-5-sonnet-v2"},
        {PlannerModel::vertexClaude35Sonnet, "vertex-claude-3-5-sonnet"},
        {PlannerModel::vertexGemini2Flash, "vertex-gemini-2.0-flash"},
        {PlannerModel::vertexGemini2FlashLite, "vertex-gemini-2.0-flash-lite"},
        {PlannerModel::jsplan, "jsplan"},
        {PlannerModel::none, "None"},
    }};
};

// The model id of language-service requests: the dated id for both short Claude 3.5 cases, the
// "gemini/" prefix for the plain Gemini cases (not the "vertex-" ones), the "groq/" route for
// groqDeepseek, "claude-3-5-sonnet" for jsplan, and the raw value otherwise.
std::string languageServiceModelId(PlannerModel model);

} // namespace kv::app
