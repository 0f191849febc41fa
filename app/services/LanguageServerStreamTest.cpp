/*
 * Runs chatStreamViaCF against a fixture's scripted HTTP replies and checks what the caller gets,
 * what the chat shows and what was sent. Most tests go through stream(), which scripts the
 * replies, makes the call on a worker thread while the main thread is served, and then gathers the
 * result, the recorded chat changes, the final items and the requests. Table-driven tests build a
 * new fixture and chat for each case, so no state passes between cases. The cases cover chunking,
 * display targets, refusals by status and repetition after a lost connection.
 */
#include "app/services/LanguageServer.h"

#include "app/services/Logger.h"
#include "app/services/testing/FakeChatItemStore.h"
#include "app/services/testing/LanguageServiceFixture.h"
#include "app/services/testing/OffMainThread.h"
#include "backend/routes/ModelReplies.h"
#include "platform/core/Base64.h"
#include "platform/core/Utf8.h"

#include <gtest/gtest.h>

#include <set>

namespace kv::app {
namespace {

using llm::openai::ChatMessage;
using testing::FakeChatItemStore;
using testing::LanguageServiceFixture;
using testing::servingMainThread;
using Change = FakeChatItemStore::Change;

// The image address is 22 + 200 = 222 characters long, above the 100 that the flattened request
// keeps, so one conversation shows both the joining of parts and the cut.
const std::vector<ChatMessage> streamConversation = {
    ChatMessage::system("be brief"),
    ChatMessage::user(
        {llm::openai::ContentPart::makeText("look"),
         llm::openai::ContentPart::makeImage("data:image/png;base64," + std::string(200, 'A'))})};

nlohmann::json chunked(std::vector<std::string> pieces) {
    nlohmann::json chunks = nlohmann::json::array();
    for (auto& piece : pieces)
        chunks.push_back(
            {{"data_base64", platform::base64Encode(std::span<const uint8_t>(
                                 reinterpret_cast<const uint8_t*>(piece.data()), piece.size()))}});
    return {{"chunks", chunks}};
}

// The letters repeat every 26 bytes, which does not divide 60, so chunks start on different
// letters (a at 0, i at 60, q at 120) and a lost or swapped chunk changes the text.
std::string ascii(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

struct Outcome {
    ServerResult<std::string> result;
    std::vector<Change> changes;
    std::vector<DebugOutputItem> items;
    nlohmann::json requests;
};

Outcome stream(LanguageServiceFixture& f, FakeChatItemStore& chat, nlohmann::json replies,
               StreamDisplay display) {
    f.reply(std::move(replies));
    auto result = servingMainThread([&] {
        // The model and key differ from those of a repetition, so a request after a lost
        // connection can be told from the first one.
        return f.client->chatStreamViaCF(llmGoal::controller_ask, streamConversation, chat,
                                         "anthropic/claude-3-5-sonnet-20241022", "caller-key", 0, display);
    });
    return {result, chat.changes(), chat.items(), f.requests()};
}

constexpr StreamDisplay newItem{.showInChat = true, .intoLastMonologue = false};
constexpr StreamDisplay lastMonologue{.showInChat = true, .intoLastMonologue = true};
constexpr StreamDisplay hidden{.showInChat = false, .intoLastMonologue = false};

TEST(LanguageServerStream, ReplyTextReachesANewItemInChunks) {
    const std::string e = "\xC3\xA9"; // é
    struct Case {
        const char* name;
        nlohmann::json reply;
        std::string expected;
        std::vector<std::size_t> messageSizes; // after each update
    };
    // 59 + 2 + 30 = 91 bytes, with é on the 60th and 61st. A first write of 60 bytes ends inside
    // it, so the chunk has to wait for the second byte and comes out at 61.
    const std::string split = std::string(59, 'x') + e + ascii(30);
    // The invalid byte shows that the 60 is counted on the bytes received: 30 letters, 0xFF and 29
    // letters are 60 bytes in but 62 out, because U+FFFD takes three. The next 60 give 122 and the
    // last 11 give 133. An empty reply still appends its item, since the status alone calls
    // setUp(), but finish() has nothing left to deliver.
    const Case cases[] = {
        {"150 ASCII bytes: 60, 60, then 30", {{"body", ascii(150)}}, ascii(150), {60, 120, 150}},
        {"150 ASCII bytes in 7-byte writes",
         chunked({ascii(150).substr(0, 7), ascii(150).substr(7, 7), ascii(150).substr(14)}),
         ascii(150),
         {60, 120, 150}},
        {"under 60 bytes: one write at the end", {{"body", ascii(59)}}, ascii(59), {59}},
        {"a character split across writes",
         chunked({split.substr(0, 60), split.substr(60)}),
         split,
         {61, 91}},
        {"an invalid byte becomes U+FFFD and the rest is kept",
         chunked({ascii(30) + "\xFF" + ascii(100)}),
         ascii(30) + "\xEF\xBF\xBD" + ascii(100),
         {62, 122, 133}},
        {"an empty reply: the item stays empty", {{"body", ""}}, "", {}},
    };
    for (const auto& c : cases) {
        LanguageServiceFixture f;
        FakeChatItemStore chat;
        const Outcome out = stream(f, chat, {c.reply}, newItem);
        ASSERT_EQ(out.result, c.expected) << c.name;
        ASSERT_FALSE(out.changes.empty()) << c.name;
        const Change& first = out.changes.front();
        EXPECT_EQ(first.kind, Change::Kind::append) << c.name;
        EXPECT_EQ(first.after.message, "") << c.name;
        EXPECT_EQ(first.after.monologueTitle, "Working monologue") << c.name;
        EXPECT_TRUE(first.after.isStreaming && first.after.active && !first.after.hidden) << c.name;
        EXPECT_EQ(first.after.owner, DebugOutputItemOwner::agent) << c.name;
        std::vector<std::size_t> sizes;
        for (std::size_t i = 1; i < out.changes.size(); ++i) {
            EXPECT_EQ(out.changes[i].kind, Change::Kind::update) << c.name;
            EXPECT_EQ(out.changes[i].id, first.id) << c.name;
            EXPECT_TRUE(platform::utf8::isValid(out.changes[i].after.message)) << c.name;
            // Sizes are of the whole message after the update, so they add up: 60, 120, 150 rather
            // than 60, 60, 30.
            sizes.push_back(out.changes[i].after.message.size());
        }
        EXPECT_EQ(sizes, c.messageSizes) << c.name;
        ASSERT_EQ(out.items.size(), 1u) << c.name;
        EXPECT_EQ(out.items[0].message, c.expected) << c.name;
    }
}

TEST(LanguageServerStream, RequestIsFlatStreamedAndCarriesNoUserHeader) {
    LanguageServiceFixture f;
    f.signedInUser = "user-3";
    FakeChatItemStore chat;
    ::testing::internal::CaptureStdout();
    const Outcome out = stream(f, chat, {{{"body", "ok"}}}, hidden);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Execution time chatStreamViaCF: preprocessing: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Execution time chatStreamViaCF: response: "), std::string::npos) << printed;
    EXPECT_LT(printed.find("preprocessing"), printed.find("response"));
    ASSERT_EQ(out.requests.size(), 1u);
    const auto& request = out.requests[0];
    std::set<std::string> keys;
    for (const auto& [key, value] : request["json"].items())
        keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"goal", "user_id", "app_version", "model", "model_api_key",
                                           "stream", "api_base", "messages"}));
    EXPECT_EQ(request["json"]["stream"], true);
    EXPECT_EQ(request["json"]["api_base"], "");
    EXPECT_EQ(request["json"]["user_id"], "user-3");
    EXPECT_EQ(request["json"]["model"], "anthropic/claude-3-5-sonnet-20241022");
    EXPECT_EQ(request["json"]["model_api_key"], "caller-key");
    EXPECT_EQ(request["json"]["messages"][0],
              (nlohmann::json{{"role", "assistant"}, {"content", "be brief"}}));
    // The parts are joined by a line break, each after its kind. Of the address, the 22 characters
    // of prefix and 78 of the 200 letters remain.
    EXPECT_EQ(request["json"]["messages"][1]["content"],
              "text: look\nimage_url: " + ("data:image/png;base64," + std::string(200, 'A')).substr(0, 100) +
                  "...(truncated)");
    EXPECT_FALSE(request["headers"].contains("x-user-id"));
    EXPECT_EQ(request["headers"]["authorization"], std::string("Bearer ") + testing::serviceToken);
}

TEST(LanguageServerStream, DisplayTargets) {
    struct Case {
        const char* name;
        StreamDisplay display;
        bool seedMonologue;
        bool expectMonologueEntry;
    };
    // Without an active monologue, setUp() finds no target and deliver() only collects the text,
    // so the caller still gets the whole reply. With showInChat off, intoLastMonologue is not even
    // looked at.
    const Case cases[] = {
        {"into the last active monologue", lastMonologue, true, true},
        {"no active monologue: nothing shown", lastMonologue, false, false},
        {"showInChat off: nothing shown", hidden, true, false},
        {"showInChat off wins over intoLastMonologue",
         {.showInChat = false, .intoLastMonologue = true},
         true,
         false},
    };
    const std::string reply = ascii(130);
    for (const auto& c : cases) {
        LanguageServiceFixture f;
        FakeChatItemStore chat;
        std::optional<std::string> monologue;
        if (c.seedMonologue)
            monologue = chat.seedActiveMonologue();
        const auto before = chat.items();
        const Outcome out = stream(f, chat, {{{"body", reply}}}, c.display);
        EXPECT_EQ(out.result, reply) << c.name;
        // setUp() looks for the last active monologue through MainActor::run; that read must not
        // happen on the worker thread.
        EXPECT_EQ(chat.offMainReads(), 0) << c.name;
        if (!c.expectMonologueEntry) {
            EXPECT_TRUE(out.changes.empty()) << c.name;
            EXPECT_EQ(out.items, before) << c.name;
            continue;
        }
        // One new empty entry, then the whole text so far after each chunk.
        std::vector<std::vector<std::string>> entries;
        for (const auto& change : out.changes) {
            EXPECT_EQ(change.kind, Change::Kind::update) << c.name;
            EXPECT_EQ(change.id, *monologue) << c.name;
            entries.push_back(change.after.monologue);
        }
        // The first state comes from setUp(), which adds the empty entry; the others come from
        // deliver(), which replaces that entry and leaves the earlier one alone.
        const std::vector<std::vector<std::string>> expected = {{"earlier thought", ""},
                                                                {"earlier thought", reply.substr(0, 60)},
                                                                {"earlier thought", reply.substr(0, 120)},
                                                                {"earlier thought", reply}};
        EXPECT_EQ(entries, expected) << c.name;
    }
}

// A refusal creates no item, and its error names the cause the chat's failure line shows: the status
// with the server's own words, bounded.
TEST(LanguageServerStream, AStatusOtherThan200CreatesNoItemAndNamesTheCause) {
    struct Case {
        const char* name;
        nlohmann::json reply;
        ServerResult<std::string> expected;
    };
    // Built with the back end's own function, so the test follows its reply format. The 500 is
    // only part of the words; the reply's own status is 502.
    const backend::Reply modelRefused = backend::modelErrorReply(
        {backend::ModelError::Kind::refused, "The model's server answered 500: overloaded", 500});
    // Below the 16 KB read of a refusal, so it is the 400-byte limit on words that cuts it: 397
    // letters and the three bytes of the ellipsis.
    const std::string longWords(5000, 'w');
    // 429 ignores the body, 400 carries the server's words without the status, and the other
    // statuses here name the number and add the words when there are any. Surrounding white space
    // is trimmed, and a JSON body without an error text adds nothing.
    const Case cases[] = {
        {"429", {{"status", 429}, {"body", "slow down"}}, std::unexpected(LLMError::tokenLimit())},
        {"500 with a plain text body",
         {{"status", 500}, {"body", "  broken\n"}},
         std::unexpected(LLMError::unknownError("HTTP Status: 500: broken"))},
        {"500 with an error object's message",
         {{"status", 500},
          {"json", {{"error", {{"message", "The model is overloaded"}, {"type", "server"}}}}}},
         std::unexpected(LLMError::unknownError("HTTP Status: 500: The model is overloaded"))},
        {"503 with an error text",
         {{"status", 503}, {"json", {{"error", "overloaded"}}}},
         std::unexpected(LLMError::unknownError("HTTP Status: 503: overloaded"))},
        {"400 with an error text",
         {{"status", 400}, {"json", {{"error", "Choose a model in Settings first."}}}},
         std::unexpected(LLMError::badRequestError("Choose a model in Settings first."))},
        {"the back end's model failure",
         {{"status", modelRefused.status}, {"body", modelRefused.body}},
         std::unexpected(
             LLMError::unknownError("HTTP Status: 502: The model's server answered 500: overloaded"))},
        {"JSON without words",
         {{"status", 502}, {"json", {{"detail", 3}}}},
         std::unexpected(LLMError::unknownError("HTTP Status: 502"))},
        {"404 without a body",
         {{"status", 404}},
         std::unexpected(LLMError::unknownError("HTTP Status: 404"))},
        {"a long body is cut",
         {{"status", 500}, {"body", longWords}},
         std::unexpected(LLMError::unknownError("HTTP Status: 500: " + longWords.substr(0, 397) + "\u2026"))},
    };
    for (const auto& c : cases) {
        LanguageServiceFixture f;
        FakeChatItemStore chat;
        const Outcome out = stream(f, chat, {c.reply}, newItem);
        EXPECT_EQ(out.result, c.expected) << c.name;
        // setUp() runs only for status 200, so no item was appended that would have to be taken
        // back.
        EXPECT_TRUE(out.changes.empty()) << c.name;
        EXPECT_EQ(out.requests.size(), 1u) << c.name;
    }
}

// A server that echoes the request's token and key in its error: neither reaches the error.
TEST(LanguageServerStream, ARefusalNeverCarriesTheRequestsTokenOrKey) {
    LanguageServiceFixture f;
    FakeChatItemStore chat;
    f.reply({{{"status", 401},
              {"json",
               {{"error",
                 {{"message", std::string("bad token ") + testing::serviceToken + " for key " +
                                  testing::anthropicTestKey}}}}}}});
    auto result = servingMainThread([&] {
        // Called directly because stream() sends a fixed key, and here the key sent has to be the
        // one that the server quotes.
        return f.client->chatStreamViaCF(llmGoal::controller_ask, streamConversation, chat,
                                         "anthropic/claude-3-5-sonnet-20241022", testing::anthropicTestKey, 0,
                                         newItem);
    });
    ASSERT_FALSE(result);
    const std::string text = result.error().text();
    // The server's other words must survive, otherwise the two checks below would pass on an empty
    // text.
    EXPECT_TRUE(text.starts_with("HTTP Status: 401: bad token ")) << text;
    EXPECT_EQ(text.find(testing::serviceToken), std::string::npos) << text;
    // The first 12 characters are enough to fail, so a key that is only cut short is found too.
    EXPECT_EQ(text.find(testing::anthropicTestKey.substr(0, 12)), std::string::npos) << text;
}

TEST(LanguageServerStream, LostConnectionsAreAnnouncedAndRepeatedOnGemini) {
    struct Case {
        const char* name;
        StreamDisplay display;
        nlohmann::json replies;
        ServerResult<std::string> expected;
        std::size_t requests;
        std::size_t notices;
    };
    // Of the 70 bytes sent before the drop, 60 make one update; the other 10 stay in the chunker
    // and are never shown.
    const nlohmann::json midStream = {{"chunks", {{{"data", ascii(100)}}}}, {"drop_after_bytes", 70}};
    const nlohmann::json beforeHeaders = {{"drop", "before_headers"}};
    const auto unknown = std::unexpected(LLMError::unknownError("an unkown error happened"));
    // With retryCount starting at 0, losses at 0, 1 and 2 each append a notice and repeat; the
    // fourth, at 3, returns the error without one, hence 4 requests and 3 notices. The notice
    // ignores the caller's display, so the hidden case counts three as well.
    const Case cases[] = {
        {"dropped mid-stream every time", newItem, {midStream}, unknown, 4, 3},
        {"dropped before the headers every time, hidden", hidden, {beforeHeaders}, unknown, 4, 3},
        {"dropped once, then answered",
         newItem,
         {beforeHeaders, {{"body", "second try"}}},
         "second try",
         2,
         1},
    };
    for (const auto& c : cases) {
        LanguageServiceFixture f;
        FakeChatItemStore chat;
        // After a loss the display becomes the last active monologue, so a repetition needs one to
        // be visible.
        const std::string monologue = chat.seedActiveMonologue();
        ScopedLoggerCapture capture;
        const Outcome out = stream(f, chat, c.replies, c.display);
        EXPECT_EQ(out.result, c.expected) << c.name;
        ASSERT_EQ(out.requests.size(), c.requests) << c.name;
        for (std::size_t i = 1; i < out.requests.size(); ++i) {
            EXPECT_EQ(out.requests[i]["json"]["model"], "gemini/gemini-2.0-flash-exp") << c.name;
            EXPECT_EQ(out.requests[i]["json"]["model_api_key"], testing::googleTestKey) << c.name;
        }
        std::size_t notices = 0;
        for (const auto& item : out.items)
            if (item.message == "rethinking...") {
                ++notices;
                EXPECT_FALSE(item.isStreaming) << c.name;
                EXPECT_EQ(item.monologueTitle, "Working monologue") << c.name;
            }
        EXPECT_EQ(notices, c.notices) << c.name;
        std::size_t errorLines = 0;
        // Adds 1 for each matching line. The last loss returns before the line is logged, so the
        // count equals the notices and not the requests.
        for (const auto& line : capture.texts(LogLevel::error))
            errorLines += line.starts_with("error: The network connection was lost.");
        EXPECT_EQ(errorLines, c.notices) << c.name;
        // Every change names an item that was appended before it.
        std::set<std::string> known = {monologue};
        for (const auto& change : out.changes) {
            if (change.kind == Change::Kind::append)
                known.insert(change.id);
            else
                EXPECT_TRUE(known.contains(change.id)) << c.name;
        }
        // Skipped for failing cases, which have no reply text; there the monologue may end in a
        // cut attempt's text.
        if (c.expected) {
            // The repetition writes into the active monologue.
            EXPECT_EQ(chat.item(monologue)->monologue.back(), *c.expected) << c.name;
        }
    }
}

} // namespace
} // namespace kv::app
