// Every hosted client against replies that are wrong-typed, nested without end, endless, drip-fed,
// over-long or broken inside a character: each ends in its own error kind, in bounded time and memory,
// and the process goes on.
#include "llm/Log.h"
#include "llm/RemoteEmbedding.h"
#include "llm/RemoteLLM.h"
#include "llm/testing/StubConfig.h"

#include "tests/support/HostileReplies.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <future>

namespace kv::llm {
namespace {

using C = LanguageModel::Case;
using nlohmann::json;
using openai::ChatMessage;
using openai::OpenAIError;
namespace hostile = kv::test::hostile;

// Small enough that an endless body passes it well inside the request deadline even where the stub
// sends slowly (the ThreadSanitizer tree, a loaded machine).
constexpr std::size_t bodyLimit = 2 * 1024 * 1024;
// An eighth of bodyLimit, so one unbroken line passes this bound well before the body as a whole
// passes its own.
constexpr std::size_t lineLimit = 256 * 1024;
// Both request deadlines set in this file, 3 and 30 seconds, lie below this, so a call that keeps
// its deadline returns before the guard runs out.
constexpr auto hangGuard = std::chrono::seconds(60);

const std::string chatPath = "/openai/v1/chat/completions"; // the fast llama model's server
const std::string legacyPath = "/v1/chat/completions";      // the fine-tuned model's old request
const std::string embeddingsPath = "/v1/embeddings";

// The doubled braces matter: nlohmann turns a list of string-keyed pairs into an object, and one
// more pair of braces around that into an array. So "routes" holds one route and "replies" one
// reply.
json replyRoute(const std::string& path, json reply) {
    return {{"routes", {{{"method", "POST"}, {"path", path}, {"replies", {std::move(reply)}}}}}};
}

// Complete and well typed, with one choice, so a test that spoils a single field knows what the
// client stumbled over.
json chatReply(json message) {
    return {{"id", "c1"},
            {"object", "chat.completion"},
            {"created", 1},
            {"model", "m"},
            {"choices", {{{"index", 0}, {"message", std::move(message)}, {"finish_reason", "stop"}}}}};
}

json withJson(json body, int status = 200) {
    return {{"status", status}, {"json", std::move(body)}};
}

// Assigning by key replaces a field that is there and adds one that is not: "content" loses its
// "x", while "tool_calls" comes to stand beside it.
json chatWith(const std::string& key, json value) {
    json message = {{"role", "assistant"}, {"content", "x"}};
    message[key] = std::move(value);
    return withJson(chatReply(std::move(message)));
}

// dump() without an indent writes no line breaks, so the value stays on one data line; the blank
// line after it ends the event.
std::string event(const json& value) {
    return "data: " + value.dump() + "\n\n";
}

// Takes text rather than a json value, because the tests need to leave out the end marker or write
// brackets by the thousand.
json streamOf(const std::string& body) {
    return {{"status", 200}, {"headers", {{"Content-Type", "text/event-stream"}}}, {"body", body}};
}

// Has no id, model or finish_reason. The whole-stream row further down expects "ok" and "x" from
// it, so a stream has to be readable without them.
const json deltaChunk = {{"choices", {{{"index", 0}, {"delta", {{"content", "x"}}}}}}};
// "café" with the two bytes of "é" in different chunks.
const std::string splitText = "caf\xC3\xA9";

// What a call ended with, as one comparable word: "ok", an LLMError's case name, or the client error's
// kind ("decoding", "api", "httpStatus", "transport:<kind>").
struct Outcome {
    std::string kind;
    std::string detail; // the client error's description, or the text of a success
};

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The "?" after it equals no expected word, so an unmapped kind fails its row.
std::string transportKind(net::TransportErrorKind kind) {
    switch (kind) {
    case net::TransportErrorKind::lostConnection:
        return "lostConnection";
    case net::TransportErrorKind::offline:
        return "offline";
    case net::TransportErrorKind::timedOut:
        return "timedOut";
    case net::TransportErrorKind::tls:
        return "tls";
    case net::TransportErrorKind::cancelled:
        return "cancelled";
    case net::TransportErrorKind::tooLarge:
        return "tooLarge";
    case net::TransportErrorKind::other:
        return "other";
    }
    return "?";
}

// Transport errors get their inner kind appended, because the tables must tell a reply stopped for
// its size ("transport:tooLarge") from one stopped by the deadline ("transport:timedOut").
Outcome fromClientError(const OpenAIError& error) {
    switch (error.kind) {
    case OpenAIError::Kind::decoding:
        return {"decoding", error.description()};
    case OpenAIError::Kind::api:
        return {"api", error.description()};
    case OpenAIError::Kind::httpStatus:
        return {"httpStatus", error.description()};
    case OpenAIError::Kind::transport:
        return {"transport:" + transportKind(error.transport.kind), error.description()};
    }
    return {"?", {}};
}

// Unwraps two layers in order: the outer one fails with a client error, the inner one with an
// LLMError, and only past both is there a value for text(). Callers name T explicitly because a
// lambda argument cannot be used to deduce it.
template <class T> Outcome fromRemote(const RemoteOutcome<T>& outcome, std::string (*text)(const T&)) {
    if (!outcome)
        return fromClientError(outcome.error());
    // An LLMError leaves the detail empty, so rows expecting "failure" or "networkError" cannot
    // ask for a text in it.
    if (!*outcome)
        return {caseName(outcome->error()), {}};
    return {"ok", text(**outcome)};
}

// A reply without choices, or whose first message has no text, gives an empty string and still
// counts as "ok".
std::string firstText(const openai::ChatResult& result) {
    return result.choices.empty() ? "" : result.choices.front().message.text.value_or("");
}

enum class EntryPoint { runAsync, runStream, runWithCompletion, legacyRequest, embedding };

const char* name(EntryPoint entry) {
    switch (entry) {
    case EntryPoint::runAsync:
        return "runAsync";
    case EntryPoint::runStream:
        return "runStream";
    case EntryPoint::runWithCompletion:
        return "runWithCompletion";
    case EntryPoint::legacyRequest:
        return "legacyRequest";
    case EntryPoint::embedding:
        return "RemoteEmbedding.runAsync";
    }
    return "?";
}

// Has to agree with the model that call() picks for the same entry point: the scenario serves a
// single path, and a request to another one would not get the reply under test.
const std::string& pathOf(EntryPoint entry) {
    switch (entry) {
    case EntryPoint::legacyRequest:
        return legacyPath;
    case EntryPoint::embedding:
        return embeddingsPath;
    default:
        return chatPath;
    }
}

// Reduces every entry point to a blocking call with an Outcome. Each call builds its own client,
// so no client state passes from one table row to the next.
Outcome call(EntryPoint entry, const Configuration& config) {
    const std::vector<ChatMessage> messages = {ChatMessage::user("hi")};
    switch (entry) {
    case EntryPoint::runAsync: {
        RemoteLLM remote(C::llama3_70b_fast, config);
        return fromRemote<openai::ChatResult>(remote.runAsync(messages), firstText);
    }
    case EntryPoint::legacyRequest: {
        RemoteLLM remote(C::gpt35Turbo0125, config);
        return fromRemote<openai::ChatResult>(
            remote.legacyRequest(messages, std::vector<openai::Tool>{{{"f", {}, {}}}}), firstText);
    }
    case EntryPoint::runStream: {
        RemoteLLM remote(C::llama3_70b_fast, config);
        std::promise<LLMResult<std::string>> done;
        // The callback has to run exactly once: a second set_value would throw, and without a
        // first one get() below would block until the caller's hang guard reports it.
        remote.runStream(messages, {}, [&](LLMResult<std::string> r) { done.set_value(std::move(r)); });
        auto result = done.get_future().get();
        // get() can return while the worker is still inside set_value. Waiting here keeps the
        // promise and the captured references alive until the worker is done with them.
        remote.waitForWorkers();
        return result ? Outcome{"ok", *result} : Outcome{caseName(result.error()), {}};
    }
    case EntryPoint::runWithCompletion: {
        RemoteLLM remote(C::llama3_70b_fast, config);
        std::promise<LLMResult<openai::ChatResult>> done;
        remote.runWithCompletion(messages, std::nullopt, std::nullopt,
                                 [&](LLMResult<openai::ChatResult> r) { done.set_value(std::move(r)); });
        auto result = done.get_future().get();
        // Needed for the same reason as in the runStream case: the worker may still be using the
        // promise when its result is ready.
        remote.waitForWorkers();
        return result ? Outcome{"ok", firstText(*result)} : Outcome{caseName(result.error()), {}};
    }
    case EntryPoint::embedding: {
        RemoteEmbedding remote(config);
        remote.setUp(C::text_embedding_3_small);
        // A success is described by its number of entries, so a reply with one vector gives the
        // detail "1".
        return fromRemote<openai::EmbeddingsResult>(
            remote.runAsync("hi"),
            [](const openai::EmbeddingsResult& r) { return std::to_string(r.data.size()); });
    }
    }
    return {};
}

// One table row. It is unrelated to LanguageModel::Case, which this file calls C.
struct Case {
    const char* name;
    EntryPoint entry;
    json reply;
    std::string expected;       // Outcome::kind
    std::string detailContains; // in Outcome::detail; empty: not checked
};

// Members are initialised in the order they are declared, and config reads stub.port(), so stub
// must stay above it. The log capture spans the whole test, so what it holds after a table comes
// from all the rows together.
class RemoteRepliesTest : public ::testing::Test {
protected:
    kv::test::StubServer stub;
    const Configuration config =
        testing::stubConfiguration(stub.port(), {{"llm.request.deadlineSeconds", "3"},
                                                 {"llm.reply.maxBodyBytes", std::to_string(bodyLimit)},
                                                 {"llm.reply.maxLineBytes", std::to_string(lineLimit)}});
    ScopedLogCapture log;

    // Runs the rows one after another against the shared stub, setting the scenario before each
    // call. A wrong kind or detail is recorded and the next row still runs; a call that outlasts
    // the guard ends the table, since ASSERT returns from this function.
    void runTable(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " through " + name(c.entry));
            stub.setScenario(replyRoute(pathOf(c.entry), c.reply));
            Outcome outcome;
            ASSERT_TRUE(hostile::finishesWithin(hangGuard, [&] { outcome = call(c.entry, config); }));
            EXPECT_EQ(outcome.kind, c.expected) << outcome.detail;
            if (!c.detailContains.empty())
                EXPECT_NE(outcome.detail.find(c.detailContains), std::string::npos) << outcome.detail;
        }
    }
};

// The same spoiled reply is sent through several entry points because they report it differently:
// runAsync hands back the client error with the field's path, while the other three are expected
// to give an LLMError without detail.
TEST_F(RemoteRepliesTest, WrongTypedChatFieldsAreDecodingErrorsNamingTheField) {
    using E = EntryPoint;
    // Differs from nullMessage only in the message value. A number is a wrong type and ends as
    // "decoding"; null is accepted there, and the error object still counts as an "api" error.
    const json numberMessage = withJson({{"error", {{"message", 42}, {"type", "server"}}}}, 500);
    const json nullMessage = withJson({{"error", {{"message", nullptr}, {"type", "server"}}}}, 500);
    // Content may be a list of parts, and here its first part is a bare string, so the path
    // expected in the error goes down to content[0].
    const json partAsText = chatWith("content", json::array({"just text"}));
    const json numericToolType = chatWith(
        "tool_calls", {{{"id", "t"}, {"type", 7}, {"function", {{"name", "f"}, {"arguments", "{}"}}}}});
    // Not const, because the valid reply is built first and then has its one field overwritten.
    json createdAsText = withJson(chatReply({{"role", "assistant"}, {"content", "x"}}));
    createdAsText["json"]["created"] = "yesterday";
    // Written out in full because chatReply() always makes choices an array.
    const json choicesAsObject =
        withJson({{"id", "c"}, {"object", "o"}, {"created", 1}, {"model", "m"}, {"choices", json::object()}});
    // The end marker is sent although the chunk is bad: a stream without one fails anyway, which
    // would hide whether the wrong type was noticed.
    const json streamChunkId = streamOf(event({{"id", 5}, {"choices", json::array()}}) + "data: [DONE]\n\n");
    const json streamChoiceText = streamOf(event({{"choices", {"x"}}}) + "data: [DONE]\n\n");
    const json legacyCallName =
        withJson(chatReply({{"role", "assistant"}, {"function_call", {{"name", 3}, {"arguments", "{}"}}}}));

    runTable({
        {"an error message that is a number", E::runAsync, numberMessage, "decoding", "error.message"},
        {"an error message that is null", E::runAsync, nullMessage, "api", ""},
        {"a content part that is a text", E::runAsync, partAsText, "decoding",
         "choices[0].message.content[0]"},
        {"a tool call type that is a number", E::runAsync, numericToolType, "decoding",
         "choices[0].message.tool_calls[0].type"},
        {"created as a text", E::runAsync, createdAsText, "decoding", "created"},
        {"choices as an object", E::runAsync, choicesAsObject, "decoding", "choices"},
        {"an error message that is a number", E::runStream, numberMessage, "failure", ""},
        {"a chunk id that is a number", E::runStream, streamChunkId, "failure", ""},
        {"a choice that is a text", E::runStream, streamChoiceText, "failure", ""},
        {"an error message that is a number", E::runWithCompletion, numberMessage, "networkError", ""},
        {"a content part that is a text", E::runWithCompletion, partAsText, "networkError", ""},
        {"an error message that is a number", E::legacyRequest, numberMessage, "failure", ""},
        {"a function call name that is a number", E::legacyRequest, legacyCallName, "failure", ""},
    });
    // runWithCompletion gives its caller no more than "networkError", so the log is where the
    // field's path must be found. Any row of the table that sent this reply can satisfy the check.
    EXPECT_TRUE(log.contains("choices[0].message.content[0]")) << log.text();
}

// The last row sends the unspoiled reply and expects "ok", which shows that the rows above fail
// through their one changed field and not through the helper's envelope.
TEST_F(RemoteRepliesTest, WrongTypedEmbeddingFieldsAreDecodingErrorsNamingTheField) {
    // Wraps the entry in a one-element data array and supplies valid usage unless told otherwise.
    // Paths count from zero: in {0.5, "x"} the text is the second value, so the error must name
    // data[0].embedding[1].
    auto embeddings = [](json entry, json usage = {{"prompt_tokens", 1}, {"total_tokens", 1}}) {
        return withJson(
            {{"object", "list"}, {"data", {std::move(entry)}}, {"model", "m"}, {"usage", std::move(usage)}});
    };
    using E = EntryPoint;
    runTable({
        {"an entry object that is a number", E::embedding,
         embeddings({{"object", 3}, {"embedding", {0.5}}, {"index", 0}}), "decoding", "data[0].object"},
        {"a value that is a text", E::embedding,
         embeddings({{"object", "embedding"}, {"embedding", {0.5, "x"}}, {"index", 0}}), "decoding",
         "data[0].embedding[1]"},
        {"usage that is a text", E::embedding,
         embeddings({{"object", "embedding"}, {"embedding", {0.5}}, {"index", 0}}, "none"), "decoding",
         "usage"},
        {"an error message that is a number", E::embedding, withJson({{"error", {{"message", 42}}}}, 500),
         "decoding", "error.message"},
        {"a well-formed reply", E::embedding,
         embeddings({{"object", "embedding"}, {"embedding", {0.5}}, {"index", 0}}), "ok", "1"},
    });
}

TEST_F(RemoteRepliesTest, DeepEndlessDrippingAndBrokenRepliesEndInBoundedTime) {
    using E = EntryPoint;
    // Far past the reader's 512 levels. parseReply() gives up at the first level beyond its bound,
    // and its message supplies the text the "decoding" rows look for.
    const json deep = hostile::deeplyNested(100'000);
    // With an error status the unreadable body must not hide the status: runAsync is expected to
    // report "httpStatus" here, not "decoding".
    const json deepError = hostile::deeplyNested(100'000, 500);
    // Written as text because dumping a value this deep would recurse once per level. The line is
    // 6 + 200,000 bytes, below the 262,144 of lineLimit, so the line bound does not end it before
    // the nesting is looked at.
    const json deepEvent =
        streamOf("data: " + std::string(100'000, '[') + std::string(100'000, ']') + "\n\n");
    // Spaces are legal before a JSON value, so no syntax error cuts the reply short. 32 such
    // pieces make up the 2 MiB of bodyLimit, and the next one exceeds it.
    const std::string endlessPiece(64 * 1024, ' ');
    const json endlessBody = hostile::endless(endlessPiece);
    // Every event is valid and its line short, so neither the decoder nor the line bound has a
    // reason to stop this stream.
    const json endlessStream = hostile::endless(event(deltaChunk));
    // Opens a string that is left unclosed, so what has arrived is not a complete value and the
    // call has to be ended by its 3-second deadline.
    const json dripping = hostile::dripping("{\"id\":\"");
    // No line break ever comes: four pieces are exactly the 256 KiB of lineLimit, and the fifth
    // goes over it.
    const json longLine = hostile::endless(std::string(64 * 1024, 'x'));
    const std::string chat = chatReply({{"role", "assistant"}, {"content", splitText}}).dump();
    // dump() leaves "é" as the bytes C3 A9, and find() + 1 cuts between them. Each chunk alone is
    // invalid UTF-8 but the joined reply is valid, so "café" must come back whole; repairing chunk
    // by chunk would damage it.
    const json splitChat = hostile::splitAt(chat, chat.find("\xC3") + 1);
    const std::string stream =
        event({{"choices", {{{"index", 0}, {"delta", {{"content", splitText}}}}}}}) + "data: [DONE]\n\n";
    // The same cut inside an event, where the bytes must be joined before the line is decoded.
    const json splitStream =
        hostile::splitAt(stream, stream.find("\xC3") + 1, {{"Content-Type", "text/event-stream"}});
    // A byte that can never start a character, alone at the end of the first chunk.
    const std::string brokenChat = chatReply({{"role", "assistant"}, {"content", "ab"}}).dump();
    // The byte is put into the finished text because dump() throws on invalid UTF-8. After the
    // insertion the content is a, C3, b; since b cannot continue a character, C3 alone is replaced
    // by U+FFFD and b is kept.
    std::string broken = brokenChat;
    broken.insert(broken.find("ab") + 1, "\xC3");
    const json brokenSplit = hostile::splitAt(broken, broken.find("\xC3") + 1);

    // legacyRequest is expected to answer in two ways: a reply it cannot decode becomes the
    // LLMError "failure", while a transport error comes through as the client error with its kind.
    runTable({
        {"100,000 deep", E::runAsync, deep, "decoding", "nested deeper than 512"},
        {"100,000 deep error body", E::runAsync, deepError, "httpStatus", ""},
        {"never-ending body", E::runAsync, endlessBody, "transport:tooLarge", ""},
        {"drip-fed body", E::runAsync, dripping, "transport:timedOut", ""},
        {"invalid UTF-8 split across chunks", E::runAsync, splitChat, "ok", splitText},
        {"a lone lead byte at a chunk end", E::runAsync, brokenSplit, "ok",
         "a\xEF\xBF\xBD"
         "b"},
        {"100,000 deep", E::runStream, deep, "failure", ""},
        {"100,000 deep event", E::runStream, deepEvent, "failure", ""},
        {"never-ending stream", E::runStream, endlessStream, "failure", ""},
        {"drip-fed stream", E::runStream, dripping, "failure", ""},
        {"over-long line", E::runStream, longLine, "failure", ""},
        {"invalid UTF-8 split across chunks", E::runStream, splitStream, "ok", splitText},
        {"100,000 deep", E::runWithCompletion, deep, "networkError", ""},
        {"never-ending body", E::runWithCompletion, endlessBody, "networkError", ""},
        {"drip-fed body", E::runWithCompletion, dripping, "networkError", ""},
        {"100,000 deep", E::legacyRequest, deep, "failure", ""},
        {"never-ending body", E::legacyRequest, endlessBody, "transport:tooLarge", ""},
        {"drip-fed body", E::legacyRequest, dripping, "transport:timedOut", ""},
        {"100,000 deep", E::embedding, deep, "decoding", "nested deeper than 512"},
        {"never-ending body", E::embedding, endlessBody, "transport:tooLarge", ""},
        {"drip-fed body", E::embedding, dripping, "transport:timedOut", ""},
    });
}

TEST_F(RemoteRepliesTest, StreamsThatAreNotEventStreamsOrLackTheirEndFail) {
    using E = EntryPoint;
    const json plainJson = withJson(chatReply({{"role", "assistant"}, {"content", "x"}}));
    const json errorInJson = withJson({{"error", {{"message", "no"}, {"type", "server"}}}});
    // Its text is valid and complete, yet the call must fail instead of returning "x", since
    // without the marker a cut-off stream would pass for a full answer. The row with whole differs
    // by that marker alone.
    const json noEnd = streamOf(event(deltaChunk));
    const json whole = streamOf(event(deltaChunk) + "data: [DONE]\n\n");
    runTable({
        {"a JSON reply", E::runStream, plainJson, "failure", ""},
        {"an error object with status 200", E::runStream, errorInJson, "failure", ""},
        {"an empty reply", E::runStream, {{"status", 200}, {"body", ""}}, "failure", ""},
        {"a stream without its end marker", E::runStream, noEnd, "failure", ""},
        {"a whole stream", E::runStream, whole, "ok", "x"},
    });
}

// The ceiling is 2 * 2 MiB + 32 MiB = 36 MiB. Expecting "tooLarge" matters as much: had the
// deadline ended the call, a small growth would say nothing about the size bound.
TEST_F(RemoteRepliesTest, AnEndlessBodyKeepsMemoryWithinItsBound) {
    stub.setScenario(replyRoute(chatPath, hostile::endless(std::string(64 * 1024, ' '))));
    Outcome outcome;
    const std::size_t growth =
        hostile::peakMemoryGrowth([&] { outcome = call(EntryPoint::runAsync, config); });
    EXPECT_EQ(outcome.kind, "transport:tooLarge");
    // The body is collected up to its bound (a growing buffer may hold twice that) and no further.
    EXPECT_LT(growth, 2 * bodyLimit + 32 * 1024 * 1024) << growth;
}

// With no size setting the configured bound is far larger (64 MiB); a chat reply still ends at its own.
TEST_F(RemoteRepliesTest, AnEndlessChatReplyEndsAtTheChatBoundWhateverLargerBoundIsConfigured) {
    // Leaves both size settings out and allows 30 seconds, as 64 pieces of 256 KiB have to arrive
    // before 16 MiB is reached.
    const Configuration defaults =
        testing::stubConfiguration(stub.port(), {{"llm.request.deadlineSeconds", "30"}});
    for (EntryPoint entry : {EntryPoint::runAsync, EntryPoint::legacyRequest}) {
        SCOPED_TRACE(name(entry));
        stub.setScenario(replyRoute(pathOf(entry), hostile::endless(std::string(256 * 1024, ' '))));
        Outcome outcome;
        ASSERT_TRUE(hostile::finishesWithin(hangGuard, [&] { outcome = call(entry, defaults); }));
        EXPECT_EQ(outcome.kind, "transport:tooLarge");
        // The kind alone would not tell the bounds apart, as the 64 MiB one would also end in
        // "tooLarge"; the size in the message does.
        EXPECT_NE(outcome.detail.find("The model's reply was larger than 16 MiB."), std::string::npos)
            << outcome.detail;
    }
}

// FF occurs nowhere in valid UTF-8, so it must arrive as U+FFFD (EF BF BD) with its neighbours
// intact. The literals are split because "\xFFb" would be read as one longer hex escape.
TEST_F(RemoteRepliesTest, InvalidUtf8InAnOutgoingMessageIsRepairedBeforeSending) {
    stub.setScenario(replyRoute(chatPath, withJson(chatReply({{"role", "assistant"}, {"content", "ok"}}))));
    RemoteLLM remote(C::llama3_70b_fast, config);
    auto outcome = remote.runAsync({ChatMessage::user("a\xFF"
                                                      "b")});
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(stub.requests().at(0)["json"]["messages"][0]["content"], "a\xEF\xBF\xBD"
                                                                       "b");
}

// Sends the key back in several spellings and kinds of reply through every entry point, then
// searches outcomes and log for it. The outcome kinds are not checked.
TEST_F(RemoteRepliesTest, KeysEchoedInRepliesNeverReachErrorsOrLogs) {
    // A key with characters that URL and JSON forms write differently.
    const std::string key = "gsk-echo/key+\"quoted\"-0123456789";
    auto secrets = testing::defaultStubSecrets();
    // Both accounts get the same key, so one set of searches covers whichever of them an entry
    // point uses.
    secrets["llm.groq.apiKey"] = key;
    secrets["llm.openai.apiKey"] = key;
    const Configuration echoing = testing::stubConfiguration(stub.port(), {}, secrets);
    std::string urlEncoded;
    // unsigned char keeps isalnum defined and the hex at two digits. Letters, digits and "-" stay,
    // the rest is escaped: "/" becomes %2F, "+" becomes %2B and the quote %22.
    for (unsigned char ch : key) {
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", ch);
        urlEncoded += std::isalnum(ch) || ch == '-' ? std::string(1, char(ch)) : std::string(escaped);
    }
    // As it is, shortened to its first 12 characters ("gsk-echo/key****"), percent-encoded, and as
    // a JSON string with its quotes escaped.
    const std::string forms[] = {key, key.substr(0, 12) + "****", urlEncoded, json(key).dump()};
    auto apiError = [](const std::string& message, int status) {
        return json{{"status", status},
                    {"json",
                     {{"error",
                       {{"message", "Incorrect API key provided: " + message},
                        {"type", "invalid_request_error"},
                        {"code", "invalid_api_key"}}}}}};
    };
    // The 12-character prefix also catches partly masked keys. The percent-encoded form needs its
    // own entry because its "/" is written %2F, so the prefix does not occur in it.
    const std::string leaks[] = {key, key.substr(0, 12), urlEncoded, json(key).dump().substr(1, 20)};

    for (const std::string& form : forms) {
        for (EntryPoint entry : {EntryPoint::runAsync, EntryPoint::runStream, EntryPoint::runWithCompletion,
                                 EntryPoint::legacyRequest, EntryPoint::embedding}) {
            SCOPED_TRACE(form + " through " + name(entry));
            // The last two bodies insert the form unescaped and are not valid JSON, which covers
            // errors that quote raw reply text. The stream puts its error after a good chunk, so
            // text has already arrived when it comes.
            const json replies[] = {
                apiError(form, 401),
                apiError(form, 200),
                streamOf(event(deltaChunk) + event(apiError(form, 200)["json"]) + "data: [DONE]\n\n"),
                {{"status", 500}, {"body", "{\"error\": {\"message\": \"" + form + "\", \"type\": 7}"}},
                {{"status", 200}, {"body", "not json " + form}},
            };
            for (const json& reply : replies) {
                stub.setScenario(replyRoute(pathOf(entry), reply));
                Outcome outcome;
                ASSERT_TRUE(hostile::finishesWithin(hangGuard, [&] { outcome = call(entry, echoing); }));
                // runStream and runWithCompletion give no detail with an error, so for them the
                // log check at the end is the one that counts.
                for (const std::string& leak : leaks)
                    EXPECT_EQ(outcome.detail.find(leak), std::string::npos) << outcome.detail;
            }
        }
    }
    const std::string logged = log.text();
    // Shows that such messages were logged at all; with an empty log the searches below would pass
    // without proving anything.
    EXPECT_NE(logged.find("Incorrect API key provided: <redacted>"), std::string::npos);
    for (const std::string& leak : leaks)
        EXPECT_EQ(logged.find(leak), std::string::npos) << leak;
}

} // namespace
} // namespace kv::llm
