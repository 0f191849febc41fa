// The in-process client on the tiny generated models: the chat model answers "Hi é!" after a prompt
// ending in ':', the loop model never stops.
#include "backend/model/GgufModelClient.h"

#include "llm/testing/TinyModels.h"

#include <gtest/gtest.h>

namespace kv::backend {
namespace {

using llm::openai::ChatMessage;
using Kind = ModelError::Kind;
// Given to load as the default deadline, since the requests built here set none of their own.
constexpr auto deadline = std::chrono::seconds(60);

// Returns null after recording the failure: EXPECT_TRUE lets the function go on, and ASSERT_TRUE
// cannot be used in one that returns a value. The tests therefore check the pointer with
// ASSERT_TRUE before using it.
std::shared_ptr<GgufModelClient> load(const std::filesystem::path& file) {
    llm::LlamaOptions options;
    options.threads = 1;
    // The prompt lengths below are chosen against this size: a task of 2500 characters has to fit
    // and one of 6000 must not.
    options.contextTokens = 4096;
    auto client = GgufModelClient::load(file, options, deadline);
    EXPECT_TRUE(client) << (client ? "" : client.error().message);
    return client ? *client : nullptr;
}

// The system message is only nine characters, so a long task is the longest message and thus the
// one that gets cut.
ModelRequest request(std::string task) {
    ModelRequest request;
    request.messages = {ChatMessage::system("You plan."), ChatMessage::user(std::move(task))};
    return request;
}

TEST(GgufModelClient, AnswersThroughAPlainTranscriptWhenTheModelHasNoTemplate) {
    auto client = load(llm::testing::tinyChatModel());
    ASSERT_TRUE(client);
    const auto prompt = client->prompt(request("Click Submit").messages);
    // Nothing may follow the last colon, not even a space, because the tiny model answers after a
    // prompt that ends in it.
    EXPECT_EQ(prompt.text, "System: You plan.\n\nUser: Click Submit\n\nAssistant:");
    EXPECT_EQ(prompt.kind, llm::PromptText::plain);

    // More than one piece proves that this client overrides the base class's stream, which would
    // hand over the whole answer at once.
    std::vector<std::string> pieces;
    auto answer =
        client->stream(request("Click Submit"), [&](const std::string& p) { pieces.push_back(p); }, {});
    ASSERT_TRUE(answer) << answer.error().message;
    // The é is spelled as its two UTF-8 bytes, so these five characters are six bytes.
    EXPECT_EQ(*answer, "Hi \xC3\xA9!");
    EXPECT_GT(pieces.size(), 1u);
    // The context starts clean for the next request.
    EXPECT_EQ(client->complete(request("again"), {}).value_or(""), "Hi \xC3\xA9!");
}

TEST(GgufModelClient, APromptLongerThanOneBatchStillAnswers) {
    auto client = load(llm::testing::tinyChatModel());
    ASSERT_TRUE(client);
    // About 2500 tokens: more than one batch of 2048, within the 4096-token context.
    auto answer = client->complete(request(std::string(2500, 'x')), {});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "Hi \xC3\xA9!");
}

TEST(GgufModelClient, AConversationLongerThanTheContextIsCutToFit) {
    auto client = load(llm::testing::tinyChatModel());
    ASSERT_TRUE(client);
    // About 6000 tokens for a context of 4096.
    const auto prompt = client->prompt(request("Page: " + std::string(6000, 'x')).messages);
    EXPECT_NE(prompt.text.find("[... the rest is cut off]"), std::string::npos);
    // The cut must fall inside the long user message and not at the end of the prompt: without the
    // closing "Assistant:" the model would not be asked for its answer.
    EXPECT_TRUE(prompt.text.starts_with("System: You plan.\n\nUser: Page: xxx"));
    EXPECT_TRUE(prompt.text.ends_with("Assistant:"));
    // The messages go in uncut here, so complete has to shorten them itself.
    auto answer = client->complete(request("Page: " + std::string(6000, 'x')), {});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "Hi \xC3\xA9!");
}

TEST(GgufModelClient, BoundsCancelsAndRefuses) {
    auto loop = load(llm::testing::tinyLoopModel());
    ASSERT_TRUE(loop);
    ModelRequest bounded = request("go:");
    // The loop model does not end its answer, so this bound does. The caller gets an error, not
    // the first 100 bytes.
    bounded.maxAnswerBytes = 100;
    auto endless = loop->complete(bounded, {});
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().kind, Kind::tooLong);

    platform::CancellationSource source;
    // Cancelling before the call keeps the result independent of timing.
    source.cancel();
    auto cancelled = loop->complete(request("go:"), source.token());
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, Kind::cancelled);

    auto missing = GgufModelClient::load("/nonexistent/model.gguf", {}, deadline);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::unavailable);
}

} // namespace
} // namespace kv::backend
