/*
 * Checks the LLM facade over in-process models, from finding a model file in the user cache to
 * replies, streamed pieces, embeddings and errors, and also its mode handling, vector similarity
 * and message truncation. The fixture redirects the cache to a temporary folder and empties the
 * model folder before each of its tests. A test installs its tiny model before building the
 * facade, because the status is already settled after construction. Streamed replies complete on a
 * worker thread, so those tests synchronise through promises.
 */
#include "llm/LLM.h"

#include "llm/Log.h"
#include "llm/testing/TinyModels.h"
#include "platform/core/Graphemes.h"
#include "platform/core/WorkQueue.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>

namespace kv::llm {
namespace {

using C = LanguageModel::Case;
using openai::ChatMessage;

// A per-user cache folder holding the tiny models under the catalogue's file names.
class LocalFacadeTest : public ::testing::Test {
protected:
    // g_get_user_cache_dir() reads XDG_CACHE_HOME once per process, so every test shares one folder.
    static const std::filesystem::path& cacheRoot() {
        // These statics are initialised once and in this order, so the folder exists before its
        // path goes into the environment. SetUp calls this before a test builds a facade.
        static kv::test::TempDir dir;
        static const bool set = setenv("XDG_CACHE_HOME", dir.path().c_str(), 1) == 0;
        (void)set;
        return dir.path();
    }
    void SetUp() override {
        folder_ = cacheRoot() / "com.kevolta.KevoltaNote";
        // The cache root outlives a single test, so a model installed by an earlier one would
        // otherwise still be found.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void install(const std::filesystem::path& model, const std::string& name) {
        // The name decides which model the facade takes the file for, and the content decides how
        // it behaves, so a test can mismatch them on purpose.
        std::filesystem::copy_file(model, folder_ / name, std::filesystem::copy_options::overwrite_existing);
    }

    std::filesystem::path folder_;
    // One llama thread keeps parallel test runs fast on small machines.
    const Configuration config{fixedConfigurationSources({{"llm.llama.threads", "1"}}, {})};
};

TEST_F(LocalFacadeTest, LocalModeCompletesAndStreamsOnTheTinyModel) {
    install(testing::tinyChatModel(), "gemma-2-2b-it-IQ3_M.gguf");
    LLM facade(C::gemma2_2b_it, LanguageModelMode::local, config);
    ASSERT_EQ(facade.status(), LLM::Status::ready) << caseName(facade.status());

    auto reply = facade.chats({ChatMessage::user("Say hi")});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "Hi \xC3\xA9!");
    EXPECT_NE(facade.localLLM()->messageLog().find("\n\nDone\nHeat up took "), std::string::npos);

    std::vector<std::string> pieces;
    std::promise<LLMResult<std::string>> done;
    facade.chatsStream(
        {ChatMessage::user("again")}, [&](const std::string& p) { pieces.push_back(p); }, true,
        [&](LLMResult<std::string> r) { done.set_value(std::move(r)); });
    auto streamed = done.get_future().get();
    // The worker may still be inside the completion when get() returns. The locals pieces and done
    // are declared after the facade and so destroyed before it, which is why the wait has to
    // happen while they exist.
    facade.waitForWorkers();
    ASSERT_TRUE(streamed);
    EXPECT_EQ(*streamed, "Hi \xC3\xA9!");
    // The context itself yields seven pieces for this reply; the two empty ones, from the
    // held-back byte and the end, are not passed on.
    EXPECT_EQ(pieces, (std::vector<std::string>{"H", "i", " ", "\xC3\xA9", "!"}));
}

TEST_F(LocalFacadeTest, MissingModelFileIsLocalModelNotFound) {
    std::filesystem::remove(folder_ / "gemma-2-2b-it-IQ3_M.gguf");
    ScopedLogCapture log;
    LLM facade(C::gemma2_2b_it, LanguageModelMode::local, config);
    EXPECT_EQ(facade.status(), LLM::Status::localModelNotFound);
    EXPECT_EQ(facade.localLLM()->status, LocalModelStatus::notDownloaded);
    EXPECT_TRUE(log.contains("doesn't exist."));
    EXPECT_EQ(facade.chats({ChatMessage::user("x")}).error(), LLMError::noResponse);
}

TEST_F(LocalFacadeTest, AFacadeCanBeWaitedForOrDestroyedFromItsOwnStreamCompletion) {
    // The completion of a streamed local chat runs on one of the facade's own threads, which cannot
    // join itself: the facade must neither end the process nor hang when its last owner lets go
    // there, or when it waits for its workers there.
    enum class Step { waitForWorkers, destroy };
    for (Step step : {Step::waitForWorkers, Step::destroy}) {
        std::filesystem::remove(folder_ / "gemma-2-2b-it-IQ3_M.gguf"); // fails fast, still on the worker
        ScopedLogCapture log;
        auto facade = std::make_shared<LLM>(C::gemma2_2b_it, LanguageModelMode::local, config);
        std::promise<bool> done;
        std::promise<void> released;
        // Holds the callback until the main thread has gone past its own reset, so that with
        // destroy the callback's owner is the last one.
        std::shared_future<void> mainLetGo = released.get_future().share();
        std::weak_ptr<LLM> watched = facade;
        facade->chatsStream({ChatMessage::user("x")}, {}, true,
                            [&, owner = facade](LLMResult<std::string>) mutable {
                                mainLetGo.wait();
                                // In this step the main thread still holds a reference, so the
                                // wait is tested apart from destruction.
                                if (step == Step::waitForWorkers)
                                    owner->waitForWorkers();
                                owner.reset(); // with `destroy`, the last owner: ~LLM runs here
                                done.set_value(true);
                            });
        if (step == Step::destroy)
            facade.reset();
        released.set_value();
        EXPECT_TRUE(done.get_future().get());
        facade.reset();
        // The promise is set before the worker thread has ended, so the thread is joined before
        // the final checks and before the locals it captured by reference go away.
        platform::joinAbandonedThreads();
        EXPECT_TRUE(watched.expired());
        EXPECT_EQ(platform::abandonedThreadCount(), 0u);
    }
}

TEST_F(LocalFacadeTest, EmbeddingsModeReturnsANormalisedVector) {
    install(testing::tinyEmbedModel(), "gist-small-embedding-v0.Q4_0.gguf");
    LLM facade(C::gistSmallV0, LanguageModelMode::embeddings, config);
    ASSERT_EQ(facade.status(), LLM::Status::ready);
    auto vector = facade.embedding("hello world", true);
    ASSERT_TRUE(vector);
    double sum = 0;
    for (float v : *vector)
        sum += double(v) * v;
    EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-6);
    auto batch = facade.embeddings({"a", "hello world", "b"}, true);
    ASSERT_TRUE(batch);
    ASSERT_EQ(batch->size(), 3u);
    // Results keep the input order, and the middle vector equals the single one exactly, so its
    // neighbours in the batch do not affect it.
    EXPECT_EQ((*batch)[1], *vector);
    EXPECT_EQ(facade.chats({ChatMessage::user("x")}).error(), LLMError::functionNotDefined);
}

TEST_F(LocalFacadeTest, EmbeddingFailureOfTheInProcessModel) {
    // A chat model under the embedding model's name loads, but has no pooled output.
    install(testing::tinyChatModel(), "gist-small-embedding-v0.Q4_0.gguf");
    LLM facade(C::gistSmallV0, LanguageModelMode::embeddings, config);
    ScopedLogCapture log;
    auto single = facade.embedding("hello");
    ASSERT_FALSE(single);
    // std::get throws if the variant holds a LlamaError, so this also proves that a single request
    // replaces the model's error with the facade's own.
    EXPECT_EQ(std::get<LLMError>(single.error()), LLMError::embeddingGenerationFailed);
    EXPECT_TRUE(log.contains("Error generating embedding: runtimeError"));
    // A batch passes the model's own error on.
    auto batch = facade.embeddings({"a", "b"});
    ASSERT_FALSE(batch);
    const auto* error = std::get_if<LlamaError>(&batch.error());
    ASSERT_NE(error, nullptr) << description(batch.error());
    EXPECT_EQ(error->message, "Error: pooling type NONE not supported");
}

TEST_F(LocalFacadeTest, EmbeddingWithoutModelFile) {
    std::filesystem::remove(folder_ / "gist-small-embedding-v0.Q4_0.gguf");
    LocalEmbedding embedding;
    EXPECT_EQ(embedding.status, LocalModelStatus::notDownloaded);
    auto vector = embedding.embedding("x", true, false);
    // A missing model counts as success with an empty vector here, so a caller has to check for
    // emptiness and not only for an error.
    ASSERT_TRUE(vector);
    EXPECT_TRUE(vector->empty());
}

TEST(LLMFacade, ModeTableAndSimilarity) {
    ScopedLogCapture log;
    LLM undefinedMode(C::gpt4o, LanguageModelMode::undefined, Configuration());
    EXPECT_EQ(undefinedMode.status(), LLM::Status::modeNotFound);
    EXPECT_TRUE(log.contains("setUpLLM: mode undefined."));
    EXPECT_EQ(undefinedMode.chats({ChatMessage::user("x")}).error(), LLMError::functionNotDefined);
    EXPECT_EQ(std::get<LLMError>(undefinedMode.embedding("x").error()), LLMError::invalidModelType);

    struct Case {
        std::vector<float> a, b;
        float expected;
    };
    // The second pair gives (1*2 + 2*4) / (sqrt(5) * sqrt(20)) = 10 / 10 = 1. With a zero length
    // that quotient is undefined, and -1 is expected instead, as for empty vectors.
    const Case cases[] = {
        {{1, 0}, {0, 1}, 0.0f}, {{1, 2}, {2, 4}, 1.0f}, {{0, 0}, {1, 1}, -1.0f}, {{}, {}, -1.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(LLM::vectorSimilarity(c.a, c.b), c.expected);
}

TEST(LLMFacade, TruncationKeepsGraphemesImagesAndToolIds) {
    LLM facade(C::undefined, LanguageModelMode::undefined, Configuration()); // limit 16000
    const std::string family =
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // one grapheme
    std::string text;
    for (int i = 0; i < 16001; ++i)
        text += family;
    auto cut = facade.truncatedMessages(
        {ChatMessage::user({openai::ContentPart::makeImage("data:image/png;base64,AA"),
                            openai::ContentPart::makeText(text)}),
         ChatMessage::tool("done", "call-7"),
         ChatMessage::assistant(std::nullopt, {openai::ToolCall{"c", "function", {"f", "{}"}}})});
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0].parts->at(0).type, openai::ContentPart::Type::image);
    // One grapheme over the limit is cut: 16001 * 18 = 288018 bytes become 288000. A limit counted
    // in bytes or code points would keep far fewer and could split a grapheme.
    EXPECT_EQ(platform::graphemeCount(cut[0].parts->at(1).text), 16000u);
    EXPECT_EQ(cut[0].parts->at(1).text.size(), 16000u * family.size());
    EXPECT_EQ(cut[1].toolCallId, "call-7");
    EXPECT_EQ(cut[2].toolCalls.size(), 1u);
}

} // namespace
} // namespace kv::llm
