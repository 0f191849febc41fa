/*
 * Checks the raw-value tables of PlannerModel and of the agent, selection and environment
 * enumerations in both directions, and the language-service ids. The expected texts are written
 * out again here, so a changed table row fails until the matching row in the test is changed too.
 * Each full list is first compared in length with allCases, then walked row by row; separate near
 * misses check that parsing accepts nothing but the exact text.
 */
#include "app/services/PlannerModel.h"

#include "app/services/AgentOptions.h"
#include "app/services/HTMLSelectionType.h"
#include "app/services/TestEnvironment.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(PlannerModel, EveryCaseHasItsModelIdAndLanguageServiceId) {
    struct Case {
        PlannerModel model;
        std::string_view raw;
        std::string_view languageService;
    };
    // The third column equals the second except for the two short Claude 3.5 cases, the four plain
    // Gemini cases, groqDeepseek and jsplan. claude35Sonnet and claude35Sonnet1022 share one
    // language-service id, so that id cannot be turned back into a single case.
    const Case cases[] = {
        {PlannerModel::claude35Sonnet, "claude-3-5-sonnet", "anthropic/claude-3-5-sonnet-20241022"},
        {PlannerModel::claude35Sonnet1022, "claude-3-5-sonnet-20241022",
         "anthropic/claude-3-5-sonnet-20241022"},
        {PlannerModel::claude37Sonnet0219, "bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0",
         "bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0"},
        {PlannerModel::gemini2p5flash, "vertex-gemini-2.5-flash", "vertex-gemini-2.5-flash"},
        {PlannerModel::gemini25pro, "gemini-2.5-pro-exp-03-25", "gemini/gemini-2.5-pro-exp-03-25"},
        {PlannerModel::gemini2flash, "gemini-2.0-flash", "gemini/gemini-2.0-flash"},
        {PlannerModel::gemini15flash, "gemini-1.5-flash", "gemini/gemini-1.5-flash"},
        {PlannerModel::gemini15pro, "gemini-1.5-pro", "gemini/gemini-1.5-pro"},
        {PlannerModel::gpt4p1, "gpt-4.1", "gpt-4.1"},
        {PlannerModel::gpt4p1mini, "gpt-4.1-mini", "gpt-4.1-mini"},
        {PlannerModel::gpt4p1nano, "gpt-4.1-nano", "gpt-4.1-nano"},
        {PlannerModel::gpt4omini, "gpt-4o-mini", "gpt-4o-mini"},
        {PlannerModel::gpt4o, "gpt-4o", "gpt-4o"},
        {PlannerModel::groqDeepseek, "deepseek-r1-distill-llama-70b", "groq/deepseek-r1-distill-llama-70b"},
        {PlannerModel::parasailDeepSeek, "parasail-deepseek-r1", "parasail-deepseek-r1"},
        {PlannerModel::parasailQwen25VL72bInstruct, "parasail-qwen25-vl-72b-instruct",
         "parasail-qwen25-vl-72b-instruct"},
        {PlannerModel::vertexClaude35SonnetV2, "vertex-claude-3-5-sonnet-v2", "vertex-claude-3-5-sonnet-v2"},
        {PlannerModel::vertexClaude35Sonnet, "vertex-claude-3-5-sonnet", "vertex-claude-3-5-sonnet"},
        {PlannerModel::vertexGemini2Flash, "vertex-gemini-2.0-flash", "vertex-gemini-2.0-flash"},
        {PlannerModel::vertexGemini2FlashLite, "vertex-gemini-2.0-flash-lite",
         "vertex-gemini-2.0-flash-lite"},
        {PlannerModel::jsplan, "jsplan", "claude-3-5-sonnet"},
        {PlannerModel::none, "None", "None"},
    };
    // allCases takes its length from the table, so a row added there without one here stops the
    // test before the loop; both stand at 22.
    ASSERT_EQ(std::size(cases), allCases<PlannerModel>().size());
    for (const auto& c : cases) {
        // Names the failing row, since the expectations report the same source line for every row.
        SCOPED_TRACE(std::string(c.raw));
        EXPECT_EQ(rawValue(c.model), c.raw);
        EXPECT_EQ(languageServiceModelId(c.model), c.languageService);
        // fromRawValue returns the first matching row, so two cases sharing one raw value would
        // fail here for the later one.
        EXPECT_EQ(fromRawValue<PlannerModel>(c.raw), c.model);
    }
}

// The parse is exact: letter case, surrounding blanks, a prefix or a language-service id name no
// case.
TEST(PlannerModel, OnlyAnExactRawValueParses) {
    struct Case {
        std::string_view text;
        std::optional<PlannerModel> expected;
    };
    // The last row passes the length 8 explicitly: built from the literal alone, the view would
    // end at the NUL, hold just "gpt-4o" and parse. With all 8 characters it differs from the
    // 6-character raw value. "claude35Sonnet" is an enumerator's name, not its raw value.
    const Case cases[] = {
        {"None", PlannerModel::none},
        {"none", std::nullopt},
        {"gpt-4o", PlannerModel::gpt4o},
        {"GPT-4o", std::nullopt},
        {"gpt-4o ", std::nullopt},
        {" gpt-4o", std::nullopt},
        {"gpt-4", std::nullopt},
        {"gemini/gemini-2.0-flash", std::nullopt},
        {"anthropic/claude-3-5-sonnet-20241022", std::nullopt},
        {"claude35Sonnet", std::nullopt},
        {"", std::nullopt},
        {std::string_view("gpt-4o\0x", 8), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(fromRawValue<PlannerModel>(c.text), c.expected);
    }
}

// Checks one enumeration's whole table in both directions. A wrong row count ends this helper
// only, not the calling test, so the remaining enumerations are still checked. E has to be named
// at the call, as it can't be deduced from the nested braces.
template <class E> void expectRawValues(std::initializer_list<std::pair<E, std::string_view>> rows) {
    ASSERT_EQ(rows.size(), allCases<E>().size());
    for (const auto& [value, raw] : rows) {
        SCOPED_TRACE(std::string(raw));
        EXPECT_EQ(rawValue(value), raw);
        EXPECT_EQ(fromRawValue<E>(raw), value);
    }
}

TEST(AgentOptions, EachCaseParsesFromItsOwnRawValueOnly) {
    expectRawValues<PerceptionOption>(
        {{PerceptionOption::HTML, "HTML"}, {PerceptionOption::assessibility, "Accessibility"}});
    expectRawValues<System1AgentOption>({{System1AgentOption::deepseek, "DeepSeek"},
                                         {System1AgentOption::gemini2flash, "Gemini 2.0 (Flash)"},
                                         {System1AgentOption::anthropic, "Anthropic"},
                                         {System1AgentOption::bedrockAnthropic, "BedrockAnthropic"},
                                         {System1AgentOption::none, "None"}});
    // "Anthropic" and "None" are also raw values of System1AgentOption; each enumeration has its
    // own table, so the shared texts don't clash.
    expectRawValues<System2AgentOption>({{System2AgentOption::orvane, "Orvane"},
                                         {System2AgentOption::anthropic, "Anthropic"},
                                         {System2AgentOption::backgroundOrvane, "Orvane (background)"},
                                         {System2AgentOption::s1worker, "S1 worker"},
                                         {System2AgentOption::openAI, "OpenAI"},
                                         {System2AgentOption::none, "None"}});
    expectRawValues<AgentType>({{AgentType::S0Worker, "S0_worker"},
                                {AgentType::S0Planner, "S0_planner"},
                                {AgentType::S1Worker, "S1_worker"},
                                {AgentType::S1Planner, "S1_planner"},
                                {AgentType::S1Verifier, "S1_verifier"}});
    expectRawValues<HTMLSelectionType>({{HTMLSelectionType::all, "all"},
                                        {HTMLSelectionType::ariaHidden, "ariaHidden"},
                                        {HTMLSelectionType::ariaHiddenInteractable, "ariaHiddenInteractable"},
                                        {HTMLSelectionType::interactiveElements, "interactiveElements"}});
    expectRawValues<TestEnvironment>({{TestEnvironment::local, "local"},
                                      {TestEnvironment::staging, "staging"},
                                      {TestEnvironment::production, "production"},
                                      {TestEnvironment::cloudrun, "cloudrun"}});

    // Near misses: a different letter case, an enumerator's name in place of its raw value, as
    // "backgroundOrvane" for "Orvane (background)", a missing underscore and a leading blank. An
    // empty optional converts to false.
    EXPECT_FALSE(fromRawValue<PerceptionOption>("accessibility"));
    EXPECT_FALSE(fromRawValue<PerceptionOption>("assessibility"));
    EXPECT_FALSE(fromRawValue<System1AgentOption>("Gemini 2.0 (flash)"));
    EXPECT_FALSE(fromRawValue<System2AgentOption>("backgroundOrvane"));
    EXPECT_FALSE(fromRawValue<AgentType>("S1Worker"));
    EXPECT_FALSE(fromRawValue<TestEnvironment>("Production"));
    EXPECT_FALSE(fromRawValue<TestEnvironment>(" local"));
}

} // namespace
} // namespace kv::app
