// A user's question answered in the tab's chat while the reply streams in, as the tab's conversation
// model asks it: on a worker thread, with the main loop serving the chat's main-thread reads.

#include "app/services/LanguageServer.h"

#include "app/services/testing/FakeChatItemStore.h"
#include "app/services/testing/LanguageServiceFixture.h"
#include "app/services/testing/OffMainThread.h"
#include "platform/core/Base64.h"
#include "platform/core/Utf8.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using testing::FakeChatItemStore;
using Change = FakeChatItemStore::Change;

// About 2 KB of text with one-, two-, three- and four-byte characters.
std::string multiByteAnswer() {
    const std::string pieces[] = {"Paris ", "é", "€ ", "𝄞", "漢字 ", "naïve ", "\n"};
    std::string text;
    // The index pattern repeats after 21 pieces, which use each piece three times and add 93
    // bytes. Whole pieces are appended until the size reaches 2048: 22 rounds give 2046 bytes and
    // one more "Paris " ends the text at 2052, never inside a character.
    for (int i = 0; text.size() < 2048; ++i)
        text += pieces[(i * 5 + i / 3) % 7];
    return text;
}

// The text in writes of uneven sizes (many cutting a character), each after a short pause.
nlohmann::json unevenWrites(const std::string& text) {
    const std::size_t sizes[] = {1, 7, 61, 2, 150, 13, 59, 3, 240, 5};
    nlohmann::json chunks = nlohmann::json::array();
    std::size_t at = 0;
    for (int i = 0; at < text.size(); ++i) {
        // substr shortens the last piece to what is left, so at ends exactly on text.size(). For
        // 2052 bytes that is three rounds of 541 bytes, eight more writes of 296 together, and a
        // last one of 133.
        const std::string piece = text.substr(at, sizes[i % 10]);
        at += piece.size();
        // Base64 because a piece may end inside a character, and a JSON string must be valid
        // UTF-8.
        chunks.push_back({{"data_base64", platform::base64Encode(std::span<const uint8_t>(
                                              reinterpret_cast<const uint8_t*>(piece.data()), piece.size()))},
                          {"delay_ms", 3}});
    }
    return chunks;
}

ServerResult<std::string> ask(testing::LanguageServiceFixture& f, FakeChatItemStore& chat,
                              const std::string& question) {
    // chatStreamViaCF refuses the main thread yet reads the user id on it through MainActor::run,
    // so the call needs a worker thread while the main thread keeps serving.
    return testing::servingMainThread([&] {
        return f.client->chatStreamViaCF(llmGoal::controller_ask, {llm::openai::ChatMessage::user(question)},
                                         chat, "gemini/gemini-2.0-flash-exp", testing::googleTestKey, 0,
                                         {.showInChat = true, .intoLastMonologue = false});
    });
}

TEST(LanguageServerScenario, AQuestionStreamsIntoTheTabsChatAndSurvivesADrop) {
    testing::LanguageServiceFixture f;
    f.signedInUser = "user-1";
    FakeChatItemStore chat;
    const std::string answer = multiByteAnswer();

    // First question: the reply arrives in uneven, delayed writes.
    f.reply({{{"chunks", unevenWrites(answer)}}});
    const auto first = ask(f, chat, "What is the capital of France?");
    ASSERT_EQ(first, answer);
    auto changes = chat.changes();
    ASSERT_GE(changes.size(), 2u);
    ASSERT_EQ(changes.front().kind, Change::Kind::append);
    const std::string itemId = changes.front().id;
    std::string previous;
    for (std::size_t i = 1; i < changes.size(); ++i) {
        const std::string& message = changes[i].after.message;
        ASSERT_EQ(changes[i].id, itemId);
        EXPECT_TRUE(platform::utf8::isValid(message));
        EXPECT_TRUE(message.starts_with(previous)) << "the item only grows";
        EXPECT_TRUE(answer.starts_with(message)) << "in the reply's order";
        if (i + 1 < changes.size()) {
            EXPECT_GE(message.size() - previous.size(), 60u) << "updates are 60 bytes or more until the end";
        }
        previous = message;
    }
    // The updates before the last take at least 60 bytes each, so 2052 bytes allow 34 of them and
    // one remainder, 35 in all.
    EXPECT_LE(changes.size() - 1, answer.size() / 60 + 1);
    EXPECT_EQ(chat.item(itemId)->message, answer);
    EXPECT_EQ(f.requests()[0]["json"]["messages"][0]["content"], "What is the capital of France?");

    // The agent now writes a monologue; the next reply is cut mid-stream, then repeated.
    const std::string monologue = chat.seedActiveMonologue("Thinking");
    // The 300 bytes end between characters: three rounds of 93 bytes make 279, and the next pieces
    // of 6, 7, 4 and 4 bytes reach 300. Another length could leave half a character and make
    // retryAnswer invalid UTF-8.
    const std::string retryAnswer = "Repeated after the drop: " + answer.substr(0, 300);
    f.reply({{{"chunks", unevenWrites(answer)}, {"drop_after_bytes", 700}},
             {{"chunks", unevenWrites(retryAnswer)}}});
    const auto second = ask(f, chat, "And of Italy?");
    ASSERT_EQ(second, retryAnswer);

    const auto items = chat.items();
    std::vector<std::string> regularMessages;
    for (const auto& item : items)
        if (item.type.kind == DebugOutputItemKind::regular)
            regularMessages.push_back(item.message);
    ASSERT_EQ(regularMessages.size(), 3u) << "the answer, the cut attempt, the notice";
    EXPECT_EQ(regularMessages[0], answer);
    // The drop comes after 700 bytes, but finish() is not reached on a lost connection, so the
    // tail still held by the chunker is missing and the text is somewhat shorter.
    EXPECT_TRUE(answer.starts_with(regularMessages[1]) && regularMessages[1].size() >= 600)
        << "the cut attempt's text stays in the chat";
    EXPECT_EQ(regularMessages[2], "rethinking...");
    // The repetition adds one empty entry and overwrites it with the whole text so far, so the
    // earlier entry stays untouched.
    EXPECT_EQ(chat.item(monologue)->monologue, (std::vector<std::string>{"earlier thought", retryAnswer}));
    const auto requests = f.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2]["json"]["model"], "gemini/gemini-2.0-flash-exp");
    EXPECT_EQ(chat.offMainReads(), 0);
}

} // namespace
} // namespace kv::app
