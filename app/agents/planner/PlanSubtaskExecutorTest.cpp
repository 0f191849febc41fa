/*
 * Checks when failedSubtaskOf finds a record in an outcome and when it gives nothing. A table
 * pairs a return value and its type string with the expected record; the loop wraps each pair in a
 * failure outcome and compares.
 */
#include "app/agents/planner/PlanSubtaskExecutor.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using agent::Dictionary;
using agent::OutcomeType;
using agent::OutcomeV2;
using agent::Value;

TEST(PlanSubtaskExecutorTest, TheFailedSubtaskRecordOfAnOutcome) {
    const Dictionary whole{{"subtask", Value("find it")},
                           {"code", Value("click(1)")},
                           {"result", Value("failure")},
                           {"verificationConclusion", Value("no")},
                           {"verificationExplanation", Value("gone")}};
    // One field of five: it passes the type and dictionary checks, so the refusal comes from
    // decoding.
    const Dictionary partial{{"subtask", Value("find it")}};
    struct Case {
        const char* name;
        Value value;
        std::string type;
        std::optional<SubtaskOutcome> expected;
    };
    const Case cases[] = {
        {"a record", Value(whole), "SubtaskOutcome",
         SubtaskOutcome{"find it", "click(1)", "failure", "no", "gone"}},
        {"another type", Value(whole), "[String: Any]", std::nullopt},
        {"a record missing fields", Value(partial), "SubtaskOutcome", std::nullopt},
        {"not a dictionary", Value("text"), "SubtaskOutcome", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since the rows share one EXPECT_EQ.
        SCOPED_TRACE(c.name);
        const auto outcome = OutcomeV2::make(OutcomeType::failure, {}, c.value, c.type);
        EXPECT_EQ(failedSubtaskOf(*outcome), c.expected);
    }
}

} // namespace
} // namespace kv::app
