/*
 * Feeds stored reply files to ModelResponses::extractText and checks both the text that comes back
 * and what the server log receives. The table test pairs the same file with different model names,
 * which shows how the name decides the rule that is tried. Each row runs under its own log
 * capture, so its log checks see that row alone. The other tests decode a Gemini record, compare
 * its encoding with the file it came from, and send the harm values through text and back.
 */
#include "agent/Server/ModelResponses.h"

#include "agent/Server/ServerLog.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace kv::agent {
namespace {

std::string replyFile(const std::string& name) {
    std::ifstream in(kv::test::sourceDir() / "tests/stub_backend/scenarios/server/replies" / name);
    // A file that cannot be opened records a failure with its name but does not stop the test. The
    // text then comes back empty, so the row that asked for it goes on with an empty body.
    EXPECT_TRUE(in) << name;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ModelResponses, ExtractsTheTextByModelFamily) {
    struct Case {
        const char* file;
        const char* model;
        std::optional<std::string> expected;
        const char* logged; // a line the debug log must hold ("" for none)
    };
    const Case cases[] = {
        {"claude.json", "claude-3-5-sonnet", "Hi", ""},
        {"claude.json", "gpt-4o", std::nullopt, "Failed to extract text from json output:\n"},
        {"openai.json", "gpt-4o", "Hi", ""},
        {"openai.json", "parasail-deepseek-r1", "Hi", ""},
        {"openai.json", "deepseek-r1-distill-llama-70b", "Hi", ""},
        // A name that matches two families falls through to the one whose path holds text.
        {"openai.json", "claude-via-gpt-proxy", "Hi", ""},
        {"vertex-reduced.json", "vertex-gemini-2.5-flash", "Hi", ""},
        // The typed record needs usageMetadata, modelVersion, finishReason and role.
        {"vertex-reduced.json", "gemini-2.0-flash", std::nullopt,
         "Failed to decode JSON from Gemini response. Error: keyNotFound \"role\" at candidates[0].content"},
        {"gemini-full.json", "gemini-2.0-flash", "Hi", ""},
        {"gemini-full.json", "vertex-gemini-2.0-flash", "Hi", ""},
        {"gemini-no-candidates.json", "gemini-2.0-flash", "", ""},
        {"gemini-no-candidates.json", "vertex-gemini-2.0-flash", std::nullopt, "Failed to extract text"},
        {"gemini-exp.json", "gemini-exp-1206", "Hi", ""},
        {"gemini-exp-unknown-category.json", "gemini-exp-1206", std::nullopt,
         "Failed to decode JSON from Gemini experimental response. Error: typeMismatch at "
         "candidates[0].safetyRatings[0].category"},
        // The experimental record needs index and safetyRatings, which the standard reply lacks.
        {"gemini-full.json", "gemini-exp-1206", std::nullopt, "Gemini experimental response"},
        {"list.json", "claude-3-5-sonnet", std::nullopt, "Failed to serialize data to JSON."},
        {"list.json", "gemini-2.0-flash", std::nullopt, "Failed to serialize data to JSON."},
        {"not-json.txt", "gpt-4o", std::nullopt, "Failed to serialize data to JSON."},
        {"empty-object.json", "claude-3-5-sonnet", std::nullopt,
         "Failed to extract text from json output:\n{}"},
        {"gemini-full.json", "llama3-70b", std::nullopt, "Failed to extract text from json output:\n"},
        {"gemini-full.json", "Gemini-2.0-Flash", std::nullopt,
         "Failed to extract text"}, // names are case-sensitive
    };
    for (const auto& c : cases) {
        // Built inside the loop so that a line logged by an earlier row cannot satisfy the checks
        // of this one.
        ScopedServerLogCapture log;
        EXPECT_EQ(ModelResponses::extractText(replyFile(c.file), c.model), c.expected)
            << c.file << " / " << c.model;
        // The needle may be any part of the captured text, so a row can give just the start of a
        // message or its telling words. The whole log is printed when it is not found.
        EXPECT_TRUE(log.contains(c.logged)) << c.file << " / " << c.model << "\n" << log.text();
        if (c.expected) {
            // A row that yields a text must leave the log empty, even of a notice about a rule
            // that was tried first.
            EXPECT_EQ(log.text(), "") << c.file << " / " << c.model;
        }
        EXPECT_EQ(log.text(ServerLogKind::print), "") << "failures go to the debug log only";
    }
}

TEST(ModelResponses, GeminiRecordsLeaveAbsentOptionalsOutWhenEncoded) {
    auto full = GeminiResponse::decode(nlohmann::json::parse(replyFile("gemini-full.json")));
    ASSERT_TRUE(full) << full.error();
    // -0.125 is exactly -1/8 in binary, so comparing for equality needs no tolerance.
    EXPECT_EQ(full->candidates.at(0).avgLogprobs, -0.125);
    // encode() returns ordered_json; converting it to plain json drops the key order, so only
    // names and values have to agree with the file.
    EXPECT_EQ(nlohmann::json(full->encode()), nlohmann::json::parse(replyFile("gemini-full.json")));

    // An empty optional must remove the key altogether, not write it as null.
    full->candidates.at(0).avgLogprobs.reset();
    EXPECT_FALSE(full->encode()["candidates"][0].contains("avgLogprobs"));

    auto experimental =
        GeminiExperimentalResponse::decode(nlohmann::json::parse(replyFile("gemini-exp.json")));
    ASSERT_TRUE(experimental) << experimental.error();
    // Stops the test here on a wrong size, because the [1] below is not bounds-checked.
    ASSERT_EQ(experimental->candidates.at(0).safetyRatings.size(), 2u);
    EXPECT_EQ(experimental->candidates[0].safetyRatings[1].category,
              HarmCategory::HARM_CATEGORY_CIVIC_INTEGRITY);
    EXPECT_EQ(experimental->candidates[0].safetyRatings[1].probability, HarmProbability::LOW);
    EXPECT_EQ(nlohmann::json(experimental->encode()), nlohmann::json::parse(replyFile("gemini-exp.json")));
}

TEST(ModelResponses, HarmValuesRoundTrip) {
    // The bound is the number of HarmCategory cases, with values 0 to 11. A new case at the end is
    // covered only once the bound is raised; the same holds for the 5 probabilities below.
    for (int i = 0; i < 12; ++i) {
        const auto category = static_cast<HarmCategory>(i);
        EXPECT_EQ(harmCategoryFromString(toString(category)), category);
    }
    for (int i = 0; i < 5; ++i) {
        const auto probability = static_cast<HarmProbability>(i);
        EXPECT_EQ(harmProbabilityFromString(toString(probability)), probability);
    }
    // Lower case does not match: the text must equal the case name exactly.
    EXPECT_EQ(harmCategoryFromString("harm_category_toxicity"), std::nullopt);
    EXPECT_EQ(harmProbabilityFromString("VERY_HIGH"), std::nullopt);
}

} // namespace
} // namespace kv::agent
