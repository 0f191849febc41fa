#include "app/devtools/testing/ModelChatReply.h"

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

TEST(ModelChatReply, ErrorsShowTheirCaseAndText) {
    EXPECT_EQ(modelChatReplyText(std::unexpected(LLMError::noResponse())), "Error: noResponse");
    EXPECT_EQ(modelChatReplyText(std::unexpected(LLMError::unknownError("HTTP Status: 500"))),
              "Error: unknownError(\"HTTP Status: 500\")");
}

TEST(ModelChatReply, StreamedLinesEachFollowALineBreak) {
    std::string shown;
    for (std::string_view line : {"a", "b"})
        shown = appendStreamedLine(shown, line);
    EXPECT_EQ(shown, "\na\nb");
}

} // namespace
} // namespace kv::app
