/*
 * Pins down the exact wording of the error values, their equality, and the conversion of llmGoal
 * values to text and back. The error table checks the user's message and the log form of the same
 * value side by side. The goal test walks the enumeration by index, so it relies on the values
 * running from zero without gaps.
 */
#include "app/services/server/LLMError.h"

#include "app/services/server/llmGoal.h"
#include "llm/Configuration.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(LLMError, MessagesAndTextualForms) {
    const llm::Configuration configuration(
        llm::fixedConfigurationSources({{"llm.supportEmail", "help@example.test"}}, {}));
    struct Case {
        LLMError error;
        std::string message;
        std::string description;
    };
    // The rows cover each case of the enumeration, and tokenLimit twice: without text it gives the
    // sentence with the configured address, with "slow down" it gives just that.
    const Case cases[] = {
        {LLMError::tokenLimit(),
         "You have exceeded the token limit. Reach out to us at help@example.test if you would like an "
         "increase.",
         "tokenLimit(\"\")"},
        {LLMError::tokenLimit("slow down"), "slow down", "tokenLimit(\"slow down\")"},
        {LLMError::userNotFoundError("User not found: u1"), "User not found: u1",
         "userNotFoundError(\"User not found: u1\")"},
        {LLMError::unknownError("HTTP Status: 500"), "HTTP Status: 500",
         "unknownError(\"HTTP Status: 500\")"},
        {LLMError::badRequestError("bad"), "bad", "badRequestError(\"bad\")"},
        {LLMError::failure(), "Unexpected error occurs in language model.", "failure"},
        {LLMError::apiKeyError(), "API key issue.", "apiKeyError"},
        {LLMError::networkError(), "Oops, there was a network error", "networkError"},
        {LLMError::noResponse(), "Sorry, I could not respond to that.", "noResponse"},
        {LLMError::functionNotDefined(), "Sorry, I could not run that function", "functionNotDefined"},
        {LLMError::modelNotReady(), "Model not ready.", "modelNotReady"},
        {LLMError::invalidModelType(), "Invalid Model Type, try other models or change llm type",
         "invalidModelType"},
        {LLMError::embeddingGenerationFailed(), "failed to generate embedding", "embeddingGenerationFailed"},
        {LLMError::injectionTest(), "performing injection test", "injectionTest"},
        {LLMError::modelFailure("m refused the request (HTTP 401)."), "m refused the request (HTTP 401).",
         "modelFailure(\"m refused the request (HTTP 401).\")"},
    };
    for (const auto& c : cases) {
        // The expected description doubles as the label, so a failing row names its case.
        EXPECT_EQ(c.error.message(configuration), c.message) << c.description;
        EXPECT_EQ(c.error.description(), c.description);
    }
}

TEST(LLMError, EqualityComparesCaseAndText) {
    EXPECT_EQ(LLMError::unknownError("a"), LLMError::unknownError("a"));
    EXPECT_NE(LLMError::unknownError("a"), LLMError::unknownError("b"));
    // The same text under another case is a different error, so callers can rely on the case when
    // they compare.
    EXPECT_NE(LLMError::unknownError("a"), LLMError::badRequestError("a"));
    // The default argument is the empty string, so leaving the text out and passing "" make the
    // same value.
    EXPECT_EQ(LLMError::tokenLimit(), LLMError::tokenLimit(""));
}

// A default-constructed Configuration sets no support address, so the sentence falls back to the
// word "support".
TEST(LLMError, TokenLimitNamesAFallbackAddressWhenNoneIsConfigured) {
    EXPECT_EQ(LLMError::tokenLimit().message(llm::Configuration()),
              "You have exceeded the token limit. Reach out to us at support if you would like an increase.");
}

TEST(llmGoal, SeventeenRawValuesInOrderAndExactParsing) {
    EXPECT_EQ(toString(llmGoal::controller_set_slider), "controller_set_slider");
    EXPECT_EQ(toString(llmGoal::orvane1p5_subtask_plan), "orvane1p5_subtask_plan");
    EXPECT_EQ(toString(llmGoal::verification), "verification");
    // Each value goes to text and back and must return unchanged; two goals sharing one text would
    // fail here, because the text can map to only one of them.
    for (std::size_t i = 0; i < llmGoalCount; ++i) {
        const auto goal = static_cast<llmGoal>(i);
        EXPECT_EQ(llmGoalFromString(toString(goal)), goal);
    }
    // Unknown and empty texts give no value instead of a default goal.
    EXPECT_EQ(llmGoalFromString("Testing"), std::nullopt);
    EXPECT_EQ(llmGoalFromString(""), std::nullopt);
}

} // namespace
} // namespace kv::app
