/*
 * Runs LlamaContext on two tiny models and pins down its exact reply pieces, length limits,
 * embedding output, error kinds and choice of thread count. Tests that need a model open a fresh
 * context with one thread, so they share no model state. Completions go through startCompletion,
 * then nextPiece until finished, then clearState, after which the same context takes another
 * prompt.
 */
#include "llm/LlamaContext.h"

#include "llm/Configuration.h"
#include "llm/Log.h"
#include "llm/testing/TinyModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace kv::llm {
namespace {

using testing::tinyChatModel;
using testing::tinyEmbedModel;

// One thread: the tiny model gains nothing from more, and parallel test runs stay fast on small machines.
const LlamaOptions oneThread{1};

// Records a failure and returns null when the model does not load, so callers assert the pointer
// before using it. EXPECT is needed because a fatal ASSERT cannot return from a function that has
// a result.
std::unique_ptr<LlamaContext> open(const std::filesystem::path& path, ContextKind kind) {
    auto context = LlamaContext::createContext(path.string(), kind, oneThread);
    EXPECT_TRUE(context.has_value()) << (context ? "" : context.error().description());
    return context ? std::move(*context) : nullptr;
}

// Runs a whole completion the way the local model does and returns the pieces.
std::vector<std::string> complete(LlamaContext& context, const std::string& prompt) {
    std::vector<std::string> pieces;
    if (!context.startCompletion(prompt))
        return pieces;
    while (true) {
        LlamaPiece piece = context.nextPiece();
        // Stored before the check, because the finishing piece can still carry held-back bytes.
        pieces.push_back(piece.text);
        if (piece.finished)
            break;
    }
    context.clearState();
    return pieces;
}

TEST(LlamaContext, CompletesCharacterSplitOverTwoByteTokens) {
    auto context = open(tinyChatModel(), ContextKind::chat);
    ASSERT_TRUE(context);
    const auto pieces = complete(*context, "USER: hello\nASSISTANT:");
    // 'é' arrives as two byte tokens: the first step holds its byte back, the second gives it whole.
    const std::vector<std::string> expected = {"H", "i", " ", "", "\xC3\xA9", "!", ""};
    // Six tokens give six pieces; the seventh, empty one only reports the end.
    EXPECT_EQ(pieces, expected);
}

TEST(LlamaContext, SecondCompletionAfterClearStateGivesTheSameReply) {
    auto context = open(tinyChatModel(), ContextKind::chat);
    ASSERT_TRUE(context);
    auto join = [](const std::vector<std::string>& pieces) {
        std::string text;
        for (const auto& p : pieces)
            text += p;
        return text;
    };
    EXPECT_EQ(join(complete(*context, "a:")), "Hi \xC3\xA9!");
    EXPECT_EQ(join(complete(*context, "b:")), "Hi \xC3\xA9!");
    // Each reply decodes six tokens, and clearState leaves the counter running: 6 + 6 = 12.
    EXPECT_EQ(context->nDecode(), 12);
}

TEST(LlamaContext, PromptOfNLenTokensGeneratesNothing) {
    auto context = open(tinyChatModel(), ContextKind::chat);
    ASSERT_TRUE(context);
    // BOS + a space prefix + 1100 characters: more than n_len (1024), less than the batch.
    ASSERT_TRUE(context->startCompletion(std::string(1100, 'x') + ":"));
    // With no contextTokens set, the 2048-token context accepts the prompt while the 1024-token
    // completion limit is already used up, so the first piece ends it.
    EXPECT_GE(context->nCur(), context->nLen());
    LlamaPiece piece = context->nextPiece();
    EXPECT_TRUE(piece.finished);
    EXPECT_EQ(piece.text, "");
}

TEST(LlamaContext, PromptLongerThanTheContextIsRefused) {
    auto context = open(tinyChatModel(), ContextKind::chat);
    ASSERT_TRUE(context);
    ScopedLogCapture log;
    auto started = context->startCompletion(std::string(3000, 'x'));
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message.find("more than the context holds (2048)"), std::string::npos);
    EXPECT_TRUE(context->nextPiece().finished);
    // The context is still usable afterwards.
    context->clearState();
    ASSERT_TRUE(context->startCompletion("again:"));
    EXPECT_EQ(context->nextPiece().text, "H");
}

TEST(LlamaContext, ChatModelWithoutPoolingRefusesEmbeddings) {
    auto context = open(tinyChatModel(), ContextKind::embeddings);
    ASSERT_TRUE(context);
    auto vector = context->embeddings("hello", true);
    ASSERT_FALSE(vector);
    EXPECT_EQ(vector.error().message, "Error: pooling type NONE not supported");
}

TEST(LlamaContext, EmbeddingIsNormalisedAndTruncatedToTheContext) {
    auto context = open(tinyEmbedModel(), ContextKind::embeddings);
    ASSERT_TRUE(context);
    ScopedLogCapture log;
    for (const std::string& text : {std::string("hello world"), std::string(700, 'q')}) {
        auto vector = context->embeddings(text, true);
        ASSERT_TRUE(vector) << vector.error().description();
        ASSERT_EQ(vector->size(), 64u);
        double sum = 0;
        for (float v : *vector)
            sum += double(v) * v;
        EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-5);
    }
    // Eleven characters cannot exceed 512 tokens, so the warning comes from the 700-character
    // text, which still yields a 64-value unit vector.
    EXPECT_TRUE(log.contains("token limit excedded, only consider first 512 tokens"));
}

TEST(LlamaContext, MissingFileIsCouldNotLoadModel) {
    ScopedLogCapture log;
    auto context = LlamaContext::createContext("/nonexistent/model.gguf", ContextKind::chat);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().kind, LlamaError::Kind::couldnotLoadModel);
    EXPECT_TRUE(log.contains("Could not load model at /nonexistent/model.gguf"));
}

TEST(LlamaContext, ThreadCount) {
    struct Case {
        unsigned cores;
        int threads;
    };
    // Zero is what hardware_concurrency reports when it cannot tell. For 0 and 1 an unsigned cores
    // - 2 would wrap to a huge number and give 8, so these rows hold the result at 1.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{3, 1}, Case{4, 2}, Case{10, 8}, Case{64, 8}})
        EXPECT_EQ(LlamaContext::threadCount(c.cores), c.threads) << c.cores;
}

TEST(LlamaContext, ThreadCountComesFromTheOptionThenTheSettingThenTheCores) {
    struct Case {
        const char* name;
        std::optional<int> option;
        std::optional<std::string> setting;
        int expected;
    };
    // Computed at run time, since the fallback depends on the machine running the test.
    const int machine = LlamaContext::threadCount(std::thread::hardware_concurrency());
    // An unusable value passes the choice to the next source: option 0 falls to setting "3", while
    // "four" and "0" fall to the core count.
    const Case cases[] = {
        {"option wins", 2, "3", 2},
        {"setting when no option", std::nullopt, "3", 3},
        {"machine default", std::nullopt, std::nullopt, machine},
        {"setting not a number", std::nullopt, "four", machine},
        {"setting out of range", std::nullopt, "0", machine},
        {"option out of range falls back", 0, "3", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LlamaContext::resolvedThreadCount(LlamaOptions{c.option, c.setting}), c.expected) << c.name;
    auto context = open(tinyChatModel(), ContextKind::chat);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->threads(), 1);
}

TEST(LlamaContext, L2NormalisedZeroVectorStaysZero) {
    // Dividing by a zero length would give NaN, which compares unequal even to itself.
    EXPECT_EQ(l2Normalized({0, 0, 0}), (std::vector<float>{0, 0, 0}));
    // The length is sqrt(9 + 16) = 5, leaving 3/5 and 4/5.
    EXPECT_EQ(l2Normalized({3, 4}), (std::vector<float>{0.6f, 0.8f}));
}

} // namespace
} // namespace kv::llm
