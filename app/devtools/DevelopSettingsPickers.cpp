#include "app/devtools/DevelopSettingsPickers.h"

#include <array>

namespace kv::app {

std::span<const PickerOption<System1AgentOption>> system1PickerOptions() {
    static constexpr std::array<PickerOption<System1AgentOption>, 5> options{{
        {"Deepseek R1", System1AgentOption::deepseek},
        {"Gemini 2.0 Flash", System1AgentOption::gemini2flash},
        {"Sonnet 3.5", System1AgentOption::anthropic},
        {"Sonnet 3.7", System1AgentOption::bedrockAnthropic},
        {"None(Auto Routing)", System1AgentOption::none},
    }};
    return options;
}

std::span<const PickerOption<System2AgentOption>> system2PickerOptions() {
    static constexpr std::array<PickerOption<System2AgentOption>, 4> options{{
        {"Kevolta - Orvane", System2AgentOption::orvane},
        {"Kevolta - S1 worker", System2AgentOption::s1worker},
        {"Anthropic - Computer Use", System2AgentOption::anthropic},
        {"OpenAI - Computer Use", System2AgentOption::openAI},
    }};
    return options;
}

std::span<const PickerOption<PlannerModel>> plannerModelPickerOptions() {
    static constexpr std::array<PickerOption<PlannerModel>, 18> options{{
        {"Claude 3.5 Sonnet", PlannerModel::claude35Sonnet},
        {"Claude 3.5 Sonnet v2@20241022 (Vertex)", PlannerModel::vertexClaude35SonnetV2},
        {"Claude 3.5 Sonnet @20240620 (Vertex)", PlannerModel::vertexClaude35Sonnet},
        {"DeepSeek 685B", PlannerModel::parasailDeepSeek},
        {"Gemini 2.5 Flash (Vertex)", PlannerModel::gemini2p5flash},
        {"Gemini 2.5 Pro (0325)", PlannerModel::gemini25pro},
        {"Gemini 2.0 Flash (Vertex)", PlannerModel::vertexGemini2Flash},
        {"Gemini 2.0 Flash Lite (Vertex)", PlannerModel::vertexGemini2FlashLite},
        {"Gemini 2.0 Flash", PlannerModel::gemini2flash},
        {"Gemini 1.5 Flash", PlannerModel::gemini15flash},
        {"Gemini 1.5 Pro", PlannerModel::gemini15pro},
        {"GPT 4.1", PlannerModel::gpt4p1},
        {"GPT 4.1 mini", PlannerModel::gpt4p1mini},
        {"GPT 4.1 nano", PlannerModel::gpt4p1nano},
        {"GPT 4o mini", PlannerModel::gpt4omini},
        {"GPT 4o", PlannerModel::gpt4o},
        {"Qwen 2.5 VL 72b Instruct", PlannerModel::parasailQwen25VL72bInstruct},
        {"None(Auto Routing)", PlannerModel::none},
    }};
    return options;
}

std::span<const PickerOption<TestEnvironment>> testEnvironmentPickerOptions() {
    static constexpr std::array<PickerOption<TestEnvironment>, 4> options{{
        {"Local", TestEnvironment::local},
        {"Staging", TestEnvironment::staging},
        {"Production", TestEnvironment::production},
        {"Cloud Run", TestEnvironment::cloudrun},
    }};
    return options;
}

std::vector<std::pair<std::string, TestPlannerCacheOptions>> testPlannerCachePickerOptions() {
    std::vector<std::pair<std::string, TestPlannerCacheOptions>> options;
    for (const auto option : allCases<TestPlannerCacheOptions>())
        options.emplace_back(pickerLabel(option), option);
    return options;
}

std::vector<std::pair<std::string, HTMLSelectionType>> htmlSelectionPickerOptions() {
    std::vector<std::pair<std::string, HTMLSelectionType>> options;
    for (const auto type : allCases<HTMLSelectionType>())
        options.emplace_back(std::string(rawValue(type)), type);
    return options;
}

} // namespace kv::app
