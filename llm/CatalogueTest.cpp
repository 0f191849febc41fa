/*
 * Checks the fixed data of the model layer and the lookups built on it: model rows, names read
 * back into models, modes, error texts, server addresses and token counts. The larger tests walk a
 * table of inputs and expected values, so a new case is one more row. The server tests start from
 * a stub configuration and look at what is derived from it, such as a base URL. A changed name,
 * limit or path in the catalogue has to be matched in the rows here.
 */
#include "llm/LLMError.h"
#include "llm/LLMServer.h"
#include "llm/LanguageModel.h"
#include "llm/TokenUsage.h"
#include "llm/openai/ChatTypes.h"
#include "llm/testing/StubConfig.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace kv::llm {
namespace {

using C = LanguageModel::Case;

TEST(LanguageModel, CatalogueRows) {
    struct Case {
        C value;
        const char* display;
        const char* identifier;
        // Empty for a model that has no server of its own, such as Auto.
        std::optional<LLMServer::Kind> server;
        LanguageModelMode mode;
        // Characters, counted as four per token: 32764 stands for 8191 tokens and 16000 for 4000.
        int64_t chars;
    };
    const Case cases[] = {
        {C::llama3_70b_lepton, "LLama3-70B (lepton)", "llama3-70b", LLMServer::Kind::lepton,
         LanguageModelMode::remote, 32768},
        {C::llama3_405b_parasail, "llama3_405b_parasail", "cloud-llama-3-405b-instruct",
         LLMServer::Kind::parasail, LanguageModelMode::remote, 524288},
        {C::autoModel, "Auto", "undefined model identifier", std::nullopt, LanguageModelMode::remote, 16000},
        {C::gte_large, "GTE-Large", "thenlper/gte-large", LLMServer::Kind::anyscale,
         LanguageModelMode::embeddings, 32768},
        {C::text_embedding_3_small, "text-embedding-3-small", "text-embedding-3-small",
         LLMServer::Kind::openai, LanguageModelMode::remoteEmbeddings, 32764},
        {C::gistSmallV0, "GIST-Samll-V0", "undefined model identifier", std::nullopt,
         LanguageModelMode::embeddings, 16000},
        {C::kevolam_staging, "Staging", "llama3_70b_fast", LLMServer::Kind::kevolam_staging,
         LanguageModelMode::remote, 16000},
        {C::gorilla_of_v2, "Gorilla OpenFunctions v2", "gorilla-llm/gorilla-openfunctions-v2",
         LLMServer::Kind::hyperbolic, LanguageModelMode::remote, 16000},
        {C::gpt4o_mini, "GPT-4o mini", "gpt-4o-mini", LLMServer::Kind::openai, LanguageModelMode::remote,
         512000},
        {C::undefined, "UnknownModel", "undefined model identifier", std::nullopt,
         LanguageModelMode::undefined, 16000},
    };
    for (const auto& c : cases) {
        LanguageModel m(c.value);
        // The checks below share their lines across all rows, so the trace tells which model
        // failed.
        SCOPED_TRACE(m.caseName());
        EXPECT_EQ(m.displayName(), c.display);
        EXPECT_EQ(m.modelIdentifier(), c.identifier);
        EXPECT_EQ(m.server().has_value(), c.server.has_value());
        // EXPECT lets the loop run on after a mismatch, so both optionals are tested before kind()
        // is read.
        if (c.server && m.server())
            EXPECT_EQ(m.server()->kind(), *c.server);
        EXPECT_EQ(m.mode(), c.mode);
        EXPECT_EQ(m.charLimit(), c.chars);
    }
    // Adding or removing a model changes this count. The loop after it extends the four-to-one
    // ratio to models that have no row above.
    EXPECT_EQ(LanguageModel::allCases().size(), 29u);
    for (const auto& m : LanguageModel::allCases())
        EXPECT_EQ(m.charLimit(), 4 * m.tokenLimit());
}

TEST(LanguageModel, FromDisplayName) {
    struct Case {
        const char* text;
        C expected;
    };
    // Matching is exact: letter case and a leading space both count, and a model identifier such
    // as "gpt-4o" is not a display name. Text that matches nothing, the empty string included,
    // gives the undefined case rather than an error.
    const Case cases[] = {
        {"Llama3-8b (fast)", C::llama3_8b_fast},
        {"Llama3-8B (fast)", C::undefined},
        {"cloud-llama-3-405b-instruct", C::llama3_405b_parasail},
        {"llama3_405b_parasail", C::undefined},
        {"gpt-4o", C::undefined},
        {" GPT-4o", C::undefined},
        {"", C::undefined},
        {"UnknownModel", C::undefined},
        {"GPT-4o", C::gpt4o},
        {"Auto", C::autoModel},
        {"LLama3-70B (lepton)", C::llama3_70b_lepton},
        {"Lang2code", C::lang2code},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageModel::fromDisplayName(c.text).value(), c.expected) << c.text;
    // Every display name but the marked ones reads back as its own case.
    for (const auto& m : LanguageModel::allCases()) {
        // The parasail model is the exception seen in the table above: it is found by its
        // identifier, while its display name gives undefined.
        if (m.value() == C::llama3_8b_fast || m.value() == C::llama3_405b_parasail ||
            m.value() == C::undefined)
            continue;
        EXPECT_EQ(LanguageModel::fromDisplayName(m.displayName()), m) << m.caseName();
    }
}

TEST(LanguageModel, FineTunedEqualityAndHash) {
    // The display name cannot say which tuned model is meant, so the identifier stays empty. The
    // limit is still known: 4 * 16385 = 65540.
    const auto tuned = LanguageModel::fromDisplayName("GPT-3.5 (fine-tuned)");
    EXPECT_EQ(tuned.modelIdentifier(), "");
    EXPECT_EQ(tuned.charLimit(), 65540);
    // Equality takes in the identifier of the tuned model, and a tuned model with an empty
    // identifier still differs from the plain one.
    EXPECT_EQ(LanguageModel::gptFineTuned("ft:a"), LanguageModel::gptFineTuned("ft:a"));
    EXPECT_NE(LanguageModel::gptFineTuned("ft:a"), LanguageModel::gptFineTuned("ft:b"));
    EXPECT_NE(LanguageModel::gptFineTuned(""), LanguageModel(C::gpt35Turbo0125));
    // Equal values must also hash alike, or the set would keep both entries.
    std::unordered_set<LanguageModel> set = {LanguageModel::gptFineTuned("x"),
                                             LanguageModel::gptFineTuned("x")};
    EXPECT_EQ(set.size(), 1u);
}

TEST(LanguageModelMode, Tables) {
    // The undefined mode lists no models, yet defaultModel still answers, with the undefined case.
    EXPECT_TRUE(models(LanguageModelMode::undefined).empty());
    EXPECT_EQ(defaultModel(LanguageModelMode::undefined).value(), C::undefined);
    EXPECT_EQ(defaultModel(LanguageModelMode::remote).value(), C::llama3_70b);
    EXPECT_EQ(models(LanguageModelMode::remote).size(), 5u);
}

TEST(LLMError, Texts) {
    struct Case {
        LLMError error;
        const char* text;
    };
    // The token limit error is checked apart from these rows because its text depends on the
    // configuration.
    const Case cases[] = {
        {LLMError::failure, "Unexpected error occurs in language model."},
        {LLMError::apiKeyError, "API key issue."},
        {LLMError::networkError, "Oops, there was a network error"},
        {LLMError::noResponse, "Sorry, I could not respond to that."},
        {LLMError::functionNotDefined, "Sorry, I could not run that function"},
        {LLMError::modelNotReady, "Model not ready."},
        {LLMError::invalidModelType, "Invalid Model Type, try other models or change llm type"},
        {LLMError::embeddingGenerationFailed, "failed to generate embedding"},
        {LLMError::injectionTest, "performing injection test"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message(c.error, Configuration()), c.text);
    // Without a configured address the sentence falls back to the word "support".
    EXPECT_EQ(message(LLMError::tokenLimit, Configuration()),
              "You have exceeded the token limit of 500000. Reach out to us at support if you would like an "
              "increase.");
    const Configuration config = testing::stubConfiguration(1, {{"llm.supportEmail", "help@example.test"}});
    EXPECT_EQ(message(LLMError::tokenLimit, config),
              "You have exceeded the token limit of 500000. Reach out to us at "
              "help@example.test if you would like an increase.");
}

TEST(LLMServer, ConfigurationPerServer) {
    const Configuration config = testing::stubConfiguration(8443, {{"llm.groq.scheme", "https"}});
    auto groq = LLMServer(LLMServer::Kind::groq).configuration(config);
    ASSERT_TRUE(groq);
    EXPECT_EQ(groq->basePath, "/openai");
    // The URL is put together from scheme, host, port and base path; only the scheme is overridden
    // above.
    EXPECT_EQ(groq->baseURL(), "https://127.0.0.1:8443/openai");
    auto lepton = LanguageModel(C::llama31_70b_lepton).server()->configuration(config);
    ASSERT_TRUE(lepton);
    EXPECT_EQ(lepton->basePath, "/api");
    // Unlike baseURL(), host() leaves out scheme and port but keeps the base path.
    EXPECT_EQ(LanguageModel(C::llama31_70b_lepton).server()->host(config), "127.0.0.1/api");
    // A lepton server is tied to a model. For one it does not serve, neither a configuration nor a
    // host comes back.
    EXPECT_FALSE(LLMServer::lepton(C::gpt4o).configuration(config));
    EXPECT_FALSE(LLMServer::lepton(C::gpt4o).host(config));
    auto hyperbolic = LLMServer(LLMServer::Kind::hyperbolic).configuration(config);
    ASSERT_TRUE(hyperbolic);
    // An empty base path is a valid result, not a missing entry.
    EXPECT_EQ(hyperbolic->basePath, "");
}

TEST(LLMServer, MissingHostOrKeyIsAClearError) {
    // The last table is empty, so the stub holds no keys and the lookup fails on the key.
    const Configuration config = testing::stubConfiguration(1, {}, {});
    auto noKey = LLMServer(LLMServer::Kind::groq).configuration(config);
    ASSERT_FALSE(noKey);
    EXPECT_EQ(noKey.error().kind, ServerConfigError::Kind::missingKey);
    // The message has to name the entry, so that the user knows what to fill in.
    EXPECT_NE(noKey.error().message.find("llm.groq.apiKey"), std::string::npos);
    EXPECT_EQ(LLMServer(LLMServer::Kind::groq).makeService(config), nullptr);
}

TEST(TokenUsage, SetAndAdd) {
    TokenUsage usage{1, 2, 3};
    // A reply without usage leaves the earlier counts as they were.
    usage.set(std::optional<openai::ChatUsage>());
    EXPECT_EQ(usage, (TokenUsage{1, 2, 3}));
    // Embeddings have no completion count, so the middle value stays 2.
    usage.set(std::optional<openai::EmbeddingsUsage>(openai::EmbeddingsUsage{10, 11}));
    EXPECT_EQ(usage, (TokenUsage{10, 2, 11}));
    // ChatUsage holds its first two counts in the opposite order to TokenUsage, so they cross
    // over: 10 + 6, 2 + 5 and 11 + 7.
    usage.add(std::optional<openai::ChatUsage>(openai::ChatUsage{5, 6, 7}));
    EXPECT_EQ(usage, (TokenUsage{16, 7, 18}));
    // set replaces instead of adding, with the same crossing of the first two counts.
    usage.set(std::optional<openai::ChatUsage>(openai::ChatUsage{1, 2, 3}));
    EXPECT_EQ(usage, (TokenUsage{2, 1, 3}));
}

} // namespace
} // namespace kv::llm
