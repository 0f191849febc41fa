#pragma once
// The choices among agents that the agent switches store: how an agent reads a page, the model
// family of the fast agent, the kind of slow agent, and the role of an agent that produced a result
// (the back end's saved actions carry it). The agent library has an agent type of its own; this is
// the application's. Each is stored and sent as its raw value (RawValue.h).

#include "app/services/RawValue.h"

namespace kv::app {

enum class PerceptionOption { HTML, assessibility };

enum class System1AgentOption { deepseek, gemini2flash, anthropic, bedrockAnthropic, none };

enum class System2AgentOption { orvane, anthropic, backgroundOrvane, s1worker, openAI, none };

enum class AgentType { S0Worker, S0Planner, S1Worker, S1Planner, S1Verifier };

template <> struct RawValues<PerceptionOption> {
    static constexpr std::array<std::pair<PerceptionOption, std::string_view>, 2> rows{{
        {PerceptionOption::HTML, "HTML"},
        {PerceptionOption::assessibility, "Accessibility"},
    }};
};

template <> struct RawValues<System1AgentOption> {
    static constexpr std::array<std::pair<System1AgentOption, std::string_view>, 5> rows{{
        {System1AgentOption::deepseek, "DeepSeek"},
        {System1AgentOption::gemini2flash, "Gemini 2.0 (Flash)"},
        {System1AgentOption::anthropic, "Anthropic"},
        {System1AgentOption::bedrockAnthropic, "BedrockAnthropic"},
        {System1AgentOption::none, "None"},
    }};
};

template <> struct RawValues<System2AgentOption> {
    static constexpr std::array<std::pair<System2AgentOption, std::string_view>, 6> rows{{
        {System2AgentOption::orvane, "Orvane"},
        {System2AgentOption::anthropic, "Anthropic"},
        {System2AgentOption::backgroundOrvane, "Orvane (background)"},
        {System2AgentOption::s1worker, "S1 worker"},
        {System2AgentOption::openAI, "OpenAI"},
        {System2AgentOption::none, "None"},
    }};
};

template <> struct RawValues<AgentType> {
    static constexpr std::array<std::pair<AgentType, std::string_view>, 5> rows{{
        {AgentType::S0Worker, "S0_worker"},
        {AgentType::S0Planner, "S0_planner"},
        {AgentType::S1Worker, "S1_worker"},
        {AgentType::S1Planner, "S1_planner"},
        {AgentType::S1Verifier, "S1_verifier"},
    }};
};

} // namespace kv::app
