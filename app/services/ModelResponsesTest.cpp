/*
 * Checks text extraction for each family of model names, together with the exact error lines each
 * failure leaves, and the round trip of the typed records. The bodies at the top are shared by the
 * tests, and several differ from a complete reply in a single respect so that a failure has one
 * cause. Extraction runs row by row under a fresh log capture, and the captured lines are compared
 * with those the row lists. The remaining tests look at decoding messages, encoding and the
 * enumeration names.
 */
#include "app/services/ModelResponses.h"

#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::app {
namespace {

using json = nlohmann::json;

const std::string claudeBody = R"({"id":"m1","content":[{"type":"text","text":"Hi from claude"}]})";
const std::string openAIBody =
    R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Hi from gpt"}}]})";
// Satisfies both the claude and the gpt lookup, with different texts, so the result shows which
// one ran first.
const std::string bothBody = R"({"content":[{"text":"first"}],"choices":[{"message":{"content":"second"}}]})";
// Holds two parts, of which only the first is returned as text. The value -0.25 is exact in
// binary, so it can be compared for equality after decoding.
const std::string geminiBody =
    R"({"candidates":[{"content":{"parts":[{"text":"Hi from gemini"},{"text":"more"}],
  "role":"model"},"finishReason":"STOP","avgLogprobs":-0.25}],
  "usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":4,"totalTokenCount":7},"modelVersion":"g2"})";
// Complete apart from the empty list, so the typed decoder accepts it and the result is an empty
// text, while the vertex lookup finds no first element and fails.
const std::string geminiNoCandidates = R"({"candidates":[],
  "usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":0,"totalTokenCount":3},"modelVersion":"g2"})";
// Also lacks avgLogprobs, which makes it the sample for an absent optional in the round-trip test.
const std::string geminiNoParts =
    R"({"candidates":[{"content":{"parts":[],"role":"model"},"finishReason":"SAFETY"}],
  "usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":0,"totalTokenCount":3},"modelVersion":"g2"})";
// The missing avgLogprobs is allowed, so the absent usageMetadata is the only reason for decoding
// to fail.
const std::string geminiNoUsage = R"({"candidates":[{"content":{"parts":[{"text":"Hi"}],"role":"model"},
  "finishReason":"STOP"}],"modelVersion":"g2"})";
const std::string geminiNoVersion = R"({"candidates":[{"content":{"parts":[{"text":"Hi"}],"role":"model"},
  "finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":4,"totalTokenCount":7}})";
// Has just the path that the vertex lookup walks. Asked of a plain gemini name, the same body
// fails because role, finishReason and more are missing.
const std::string vertexBody = R"({"candidates":[{"content":{"parts":[{"text":"Hi from vertex"}]}}]})";
// The second rating uses the last name of each table, so the far end of both lists is decoded as
// well.
const std::string experimentalBody =
    R"({"candidates":[{"content":{"parts":[{"text":"Hi from exp"}],"role":"model"},
  "finishReason":"STOP","index":0,"safetyRatings":[{"category":"HARM_CATEGORY_HATE_SPEECH","probability":"NEGLIGIBLE"},
  {"category":"HARM_CATEGORY_CIVIC_INTEGRITY","probability":"HIGH"}]}],
  "usageMetadata":{"promptTokenCount":1,"candidatesTokenCount":2,"totalTokenCount":3},"modelVersion":"exp"})";
// The probability is a known one, so the category alone must bring the reply down; the next body
// turns this round.
const std::string experimentalUnknownCategory =
    R"({"candidates":[{"content":{"parts":[{"text":"Hi"}],"role":"model"},
  "finishReason":"STOP","index":0,"safetyRatings":[{"category":"HARM_CATEGORY_WEATHER","probability":"LOW"}]}],
  "usageMetadata":{"promptTokenCount":1,"candidatesTokenCount":2,"totalTokenCount":3},"modelVersion":"exp"})";
const std::string experimentalUnknownProbability = R"({"candidates":[{"content":{"parts":[{"text":"Hi"}],
  "role":"model"},"finishReason":"STOP","index":0,"safetyRatings":[{"category":"HARM_CATEGORY_SEXUAL",
  "probability":"SOMEWHAT"}]}],"usageMetadata":{"promptTokenCount":1,"candidatesTokenCount":2,"totalTokenCount":3},
  "modelVersion":"exp"})";

// Placeholder for the closing line, which holds the parsed object's description.
const std::string extractFailure = "<extract failure>";
// Compared as a whole line, so it must match the message in extractText to the letter.
const std::string serializeFailure = "Failed to serialize data to JSON.";
// The ending "Error: " matters: the comparison loop takes it as the sign to match only the
// beginning of the line.
const std::string geminiFailure = "Failed to decode JSON from Gemini response. Error: ";
const std::string experimentalFailure = "Failed to decode JSON from Gemini experimental response. Error: ";

TEST(ModelResponsesTest, ExtractsTheTextByTheAskedModelWithItsLogLines) {
    // An absent expected value means failure, while an empty string means a successful reply
    // without text; the two must not be mixed up in a row.
    struct Case {
        const char* name;
        std::string body;
        std::string model;
        std::optional<std::string> expected;
        // The error lines in order; a line ending in "Error: " is matched as a prefix.
        std::vector<std::string> logged;
    };
    // Rows for names matching two families show the fall-through: "claude-gemini" misses the
    // claude lookup because the body has no top-level content, then gets its text from the typed
    // rule. The row for "gemini-exp-1206-b" shows that the stable decoder tolerates the additional
    // index and safetyRatings members. Rows with two logged entries are those where a typed
    // decoding failed before the general failure.
    const Case cases[] = {
        {"claude format", claudeBody, "claude-3-5-sonnet", "Hi from claude", {}},
        {"openai format", openAIBody, "gpt-4o", "Hi from gpt", {}},
        {"parasail takes the openai format", openAIBody, "parasail-qwen", "Hi from gpt", {}},
        {"deepseek takes the openai format", openAIBody, "groq-deepseek-r1", "Hi from gpt", {}},
        {"openai body asked of claude", openAIBody, "claude-3-5-sonnet", std::nullopt, {extractFailure}},
        {"claude body asked of gpt", claudeBody, "gpt-4o", std::nullopt, {extractFailure}},
        {"both families: claude's lookup first", bothBody, "claude-gpt", "first", {}},
        {"both families: openai's when claude's misses", openAIBody, "claude-gpt", "Hi from gpt", {}},
        {"claude content must be a list",
         R"({"content":{"text":"Hi"}})",
         "claude-3-5-sonnet",
         std::nullopt,
         {extractFailure}},
        {"claude text must be a text",
         R"({"content":[{"text":7}]})",
         "claude-3-5-sonnet",
         std::nullopt,
         {extractFailure}},
        {"openai message must be an object",
         R"({"choices":[{"message":"Hi"}]})",
         "gpt-4o",
         std::nullopt,
         {extractFailure}},
        {"gemini typed", geminiBody, "gemini-2.0-flash", "Hi from gemini", {}},
        {"gemini without candidates gives the empty text", geminiNoCandidates, "gemini-2.0-flash", "", {}},
        {"gemini without parts gives the empty text", geminiNoParts, "gemini-1.5-pro", "", {}},
        {"gemini lacking usageMetadata",
         geminiNoUsage,
         "gemini-2.0-flash",
         std::nullopt,
         {geminiFailure, extractFailure}},
        {"gemini lacking modelVersion",
         geminiNoVersion,
         "gemini-2.0-flash",
         std::nullopt,
         {geminiFailure, extractFailure}},
        {"gemini asked of a reduced reply",
         vertexBody,
         "gemini-2.0-flash",
         std::nullopt,
         {geminiFailure, extractFailure}},
        {"claude name holding gemini falls to the typed rule",
         geminiBody,
         "claude-gemini",
         "Hi from gemini",
         {}},
        {"vertex untyped lookup", vertexBody, "vertex-gemini-2.5-flash", "Hi from vertex", {}},
        {"vertex on a full reply", geminiBody, "vertex-gemini-2.0-flash", "Hi from gemini", {}},
        {"vertex without candidates",
         geminiNoCandidates,
         "vertex-gemini-2.0-flash",
         std::nullopt,
         {extractFailure}},
        {"experimental typed", experimentalBody, "gemini-exp-1206", "Hi from exp", {}},
        {"experimental unknown category",
         experimentalUnknownCategory,
         "gemini-exp-1206",
         std::nullopt,
         {experimentalFailure, extractFailure}},
        {"experimental unknown probability",
         experimentalUnknownProbability,
         "gemini-exp-1206",
         std::nullopt,
         {experimentalFailure, extractFailure}},
        {"experimental needs index and safetyRatings",
         geminiBody,
         "gemini-exp-1206",
         std::nullopt,
         {experimentalFailure, extractFailure}},
        {"only the exact name is experimental", experimentalBody, "gemini-exp-1206-b", "Hi from exp", {}},
        {"names are case-sensitive", openAIBody, "GPT-4o", std::nullopt, {extractFailure}},
        {"no rule for the name", geminiBody, "llama3-70b", std::nullopt, {extractFailure}},
        {"top level a list",
         R"([{"content":[{"text":"Hi"}]}])",
         "claude-3-5-sonnet",
         std::nullopt,
         {serializeFailure}},
        {"top level a text", R"("Hi")", "gpt-4o", std::nullopt, {serializeFailure}},
        {"not json", "Hi there", "gpt-4o", std::nullopt, {serializeFailure}},
        {"empty body", "", "gemini-2.0-flash", std::nullopt, {serializeFailure}},
        {"nested too deep",
         std::string(600, '[') + std::string(600, ']'),
         "gpt-4o",
         std::nullopt,
         {serializeFailure}},
        {"empty object, claude", "{}", "claude-3-5-sonnet", std::nullopt, {extractFailure}},
        {"empty object, gpt", "{}", "gpt-4o", std::nullopt, {extractFailure}},
        {"empty object, vertex", "{}", "vertex-gemini-2.5-flash", std::nullopt, {extractFailure}},
        {"empty object, gemini", "{}", "gemini-2.0-flash", std::nullopt, {geminiFailure, extractFailure}},
        {"empty object, experimental",
         "{}",
         "gemini-exp-1206",
         std::nullopt,
         {experimentalFailure, extractFailure}},
        {"empty object, unknown", "{}", "mistral-large", std::nullopt, {extractFailure}},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure reported below, since all rows share the same
        // assertions.
        SCOPED_TRACE(c.name);
        // Must exist before the call, and being new for each row it holds only that row's lines.
        ScopedLoggerCapture capture;
        EXPECT_EQ(ModelResponses::extractText(c.body, c.model), c.expected);

        const auto lines = capture.lines();
        // Stops the test on a mismatch, because the loop uses the same index for both lists.
        ASSERT_EQ(lines.size(), c.logged.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].level, LogLevel::error);
            // The placeholder is replaced by the real text, built from the row's own body. Both
            // sides are dumped from a type that sorts its keys, so the member order in the body
            // does not matter. Parsing cannot fail here, as rows with this entry hold valid JSON.
            if (c.logged[i] == extractFailure) {
                EXPECT_EQ(lines[i].text,
                          "Failed to extract text from json output:\n" + json::parse(c.body).dump(2));
            } else if (c.logged[i].ends_with("Error: ")) {
                // The length check demands that some reason follows the fixed beginning; its
                // wording is left open.
                EXPECT_TRUE(lines[i].text.starts_with(c.logged[i]) &&
                            lines[i].text.size() > c.logged[i].size())
                    << lines[i].text;
            } else {
                EXPECT_EQ(lines[i].text, c.logged[i]);
            }
        }
    }
}

// Complements the prefix match above by checking that the reason names the member at fault.
TEST(ModelResponsesTest, DecodingErrorsNameTheMemberThatFailed) {
    struct Case {
        const char* name;
        std::string body;
        std::string model;
        const char* member;
    };
    const Case cases[] = {
        {"missing usage", geminiNoUsage, "gemini-2.0-flash", "usageMetadata"},
        {"missing version", geminiNoVersion, "gemini-2.0-flash", "modelVersion"},
        {"unknown category", experimentalUnknownCategory, "gemini-exp-1206", "category"},
        {"unknown probability", experimentalUnknownProbability, "gemini-exp-1206", "probability"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        ModelResponses::extractText(c.body, c.model);
        const auto errors = capture.texts(LogLevel::error);
        // front() on an empty vector is undefined, so the test must stop here if nothing was
        // logged.
        ASSERT_FALSE(errors.empty());
        // Only the first line counts. The second one dumps the whole body, which contains words
        // such as "category" anyway and would prove nothing about the decoding message.
        EXPECT_NE(errors.front().find(c.member), std::string::npos) << errors.front();
    }
}

TEST(ModelResponsesTest, RecordsKeepEveryFieldThroughEncodeAndDecode) {
    auto gemini = ModelResponses::GeminiResponse::decode(json::parse(geminiBody));
    ASSERT_TRUE(gemini) << gemini.error();
    EXPECT_EQ(gemini->candidates.at(0).avgLogprobs, -0.25);
    EXPECT_EQ(gemini->usageMetadata.totalTokenCount, 7);
    // encode gives ordered JSON; converting it to the sorting type makes this a comparison of
    // content, not of member order. The second part, which extraction ignores, has to survive too.
    EXPECT_EQ(json(gemini->encode()), json::parse(geminiBody));

    // An absent optional stays absent rather than becoming null or zero.
    auto noLogprobs = ModelResponses::GeminiResponse::decode(json::parse(geminiNoParts));
    ASSERT_TRUE(noLogprobs) << noLogprobs.error();
    EXPECT_FALSE(noLogprobs->candidates.at(0).avgLogprobs);
    // Looks for the key itself, since a null member would also read as having no value.
    EXPECT_FALSE(json(noLogprobs->encode())["candidates"][0].contains("avgLogprobs"));

    auto experimental = ModelResponses::GeminiExperimentalResponse::decode(json::parse(experimentalBody));
    ASSERT_TRUE(experimental) << experimental.error();
    const auto& ratings = experimental->candidates.at(0).safetyRatings;
    ASSERT_EQ(ratings.size(), 2u);
    // Index 1 checks that the ratings keep their order, and that the last entries of both tables
    // map to the last enumerators.
    EXPECT_EQ(ratings[1].category, HarmCategory::HARM_CATEGORY_CIVIC_INTEGRITY);
    EXPECT_EQ(ratings[1].probability, HarmProbability::HIGH);
    // Comparing the entire document covers the members not checked one by one, such as index and
    // finishReason.
    EXPECT_EQ(json(experimental->encode()), json::parse(experimentalBody));
}

TEST(ModelResponsesTest, HarmEnumerationsParseTheirRawValuesOnly) {
    // Counts from 0 to the last enumerator, which relies on the values having no gaps. An
    // enumerator added after this one is not covered until the bound is moved.
    for (int i = 0; i <= static_cast<int>(HarmCategory::HARM_CATEGORY_CIVIC_INTEGRITY); ++i) {
        const auto category = static_cast<HarmCategory>(i);
        EXPECT_EQ(harmCategoryFromString(toString(category)), category);
    }
    for (int i = 0; i <= static_cast<int>(HarmProbability::HIGH); ++i) {
        const auto probability = static_cast<HarmProbability>(i);
        EXPECT_EQ(harmProbabilityFromString(toString(probability)), probability);
    }
    // The loops above use the same table in both directions and would pass even if its names were
    // in the wrong order. These fixed names tie one entry of each table to its enumerator.
    EXPECT_EQ(toString(HarmCategory::HARM_CATEGORY_DEROGATORY), "HARM_CATEGORY_DEROGATORY");
    EXPECT_EQ(toString(HarmProbability::HARM_PROBABILITY_UNSPECIFIED), "HARM_PROBABILITY_UNSPECIFIED");
    // Wrong case, a trailing blank, an empty text and a name from the other table: each must be
    // refused, as matching is exact.
    for (const char* wrong : {"harm_category_toxicity", "HARM_CATEGORY_TOXICITY ", "", "LOW"})
        EXPECT_FALSE(harmCategoryFromString(wrong)) << wrong;
    for (const char* wrong : {"low", "NEGLIGIBLE ", "", "HARM_CATEGORY_SEXUAL"})
        EXPECT_FALSE(harmProbabilityFromString(wrong)) << wrong;
}

} // namespace
} // namespace kv::app
