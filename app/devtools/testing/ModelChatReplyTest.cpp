/*
 * Pins down what the editor shows for plain, failed and streamed replies. The first tests call the
 * formatting functions directly, while the round trip sends a real request body to a stub server
 * and formats what comes back. Together they separate replies the server call rejects from those
 * that are merely shown as JSON.
 */
#include "app/devtools/testing/ModelChatReply.h"

#include "app/devtools/testing/ModelChatRequest.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using nlohmann::json;

TEST(ModelChatReply, ShownTextPerReplyShape) {
    struct Case {
        const char* name;
        json reply;
        std::string expected;
    };
    // In the case where both shapes are present, content stands first in the JSON, which shows
    // that the lookup order decides and not the key order. The malformed rows each fail a
    // different check in firstEntryText and end in dump(). Their expected strings have one key per
    // object, so the sorted key order of nlohmann::json plays no part.
    const Case cases[] = {
        {"chat completion", json::parse(R"({"choices":[{"message":{"content":"hi"}}]})"), "hi"},
        {"anthropic content", json::parse(R"({"content":[{"text":"hi"}]})"), "hi"},
        {"choices win over content",
         json::parse(R"({"content":[{"text":"second"}],"choices":[{"message":{"content":"first"}}]})"),
         "first"},
        {"empty choices falls through to content", json::parse(R"({"choices":[],"content":[{"text":"c"}]})"),
         "c"},
        {"empty choices alone is shown whole", json::parse(R"({"choices":[]})"), R"({"choices":[]})"},
        {"empty object is shown whole", json::object(), "{}"},
        {"content that is no text", json::parse(R"({"choices":[{"message":{"content":null}}]})"),
         R"({"choices":[{"message":{"content":null}}]})"},
        {"message that is no object", json::parse(R"({"choices":[{"message":"hi"}]})"),
         R"({"choices":[{"message":"hi"}]})"},
        {"first choice that is no object", json::parse(R"({"choices":["hi"]})"), R"({"choices":["hi"]})"},
        {"content list of texts", json::parse(R"({"content":["hi"]})"), R"({"content":["hi"]})"},
        {"empty text is still text", json::parse(R"({"content":[{"text":""}]})"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modelChatReplyText(c.reply), c.expected) << c.name;
}

// An error's text depends on its case: one without a payload shows its bare name, one with a
// payload shows it quoted in parentheses.
TEST(ModelChatReply, ErrorsShowTheirCaseAndText) {
    EXPECT_EQ(modelChatReplyText(std::unexpected(LLMError::noResponse())), "Error: noResponse");
    EXPECT_EQ(modelChatReplyText(std::unexpected(LLMError::unknownError("HTTP Status: 500"))),
              "Error: unknownError(\"HTTP Status: 500\")");
}

// The whole round trip of a reply that is not streamed: the language service's answer as the editor
// shows it.
TEST(ModelChatReply, LanguageServiceRepliesAsShown) {
    test::StubServer stub;
    testing::FakeAccount account;
    // The server is declared last and so destroyed first, before the stub and the account it was
    // built from.
    KevoltaServer server(account.context(testing::stubConfiguration(stub)));
    struct Case {
        const char* name;
        json reply;
        std::string shown;
    };
    // The additional pair of braces around "message" and "text" makes an array of one object. The
    // empty list needs json::array(), as braces cannot express it. The last two rows expect
    // noResponse: text that is not JSON and a top-level list already fail in the server call, so
    // the whole-object fallback is reached only by the row without choices.
    const Case cases[] = {
        {"completion", {{"json", {{"choices", {{{"message", {{"content", "hi"}}}}}}}}}, "hi"},
        {"anthropic content", {{"json", {{"content", {{{"text", "hi"}}}}}}}, "hi"},
        {"no choices", {{"json", {{"choices", json::array()}}}}, R"({"choices":[]})"},
        {"not JSON", {{"body", "oops"}}, "Error: noResponse"},
        {"a list", {{"json", json::array({1})}}, "Error: noResponse"},
    };
    const ModelChatInput input{.model = chatCompletionModel::GPT4o, .query = "hi"};
    // An empty key lookup is allowed: GPT4o has a provider, but the lookup is tested before it is
    // called, so the key is sent as "".
    const auto body = modelChatBody(input, {}, {});
    for (const Case& c : cases) {
        stub.setScenario(
            {{"routes",
              {testing::route("POST", "/Language-service-with-streaming/language_service_3", {c.reply})}}});
        auto reply = testing::offMain(
            [&] { return server.getChatResponseAsJson(server.languageServiceCFEnv(), modelChatPath, body); });
        EXPECT_EQ(modelChatReplyText(reply), c.shown) << c.name;
    }
    // The body is the same for all cases, so looking at the last request is enough.
    EXPECT_EQ(stub.requests().back()["json"]["model"], "gpt-4o");
}

// Starting from an empty text, the first line also gets a break before it, which is why the result
// begins with one.
TEST(ModelChatReply, StreamedLinesEachFollowALineBreak) {
    std::string shown;
    for (std::string_view line : {"a", "b"})
        shown = appendStreamedLine(shown, line);
    EXPECT_EQ(shown, "\na\nb");
}

} // namespace
} // namespace kv::app
