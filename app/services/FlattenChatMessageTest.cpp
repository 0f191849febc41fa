/*
 * Runs messages of each role through the flattening and compares the resulting objects, then
 * checks that a list keeps its order. The address cases sit on both sides of the length limit and
 * include a two-byte character right at the cut.
 */
#include "app/services/FlattenChatMessage.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using llm::openai::ChatMessage;
using llm::openai::ContentPart;

TEST(FlattenChatMessageTest, GivesTheRoleAndOneTextPerMessage) {
    const std::string url100 = "https://img.test/" + std::string(100 - 17, 'a');
    const std::string url101 = url100 + "b";
    // 99 ASCII characters, then "é" of two bytes and more: the cut keeps the whole character.
    const std::string wideUrl = "data:" + std::string(94, 'x') + "\xC3\xA9" + "tail";
    const std::string dataUrl = "data:image/png;base64," + std::string(5000, 'Q');

    struct Case {
        const char* name;
        ChatMessage message;
        const char* role;
        std::string content;
    };
    // For the wide address, 5 + 94 ASCII characters make 99 and the two-byte letter is the 100th,
    // so the kept part is 101 bytes long, hence substr(0, 101). In the parts case the line feed
    // inside the last text is passed on as it stands, so one part can span two lines.
    const Case cases[] = {
        {"system is sent as assistant", ChatMessage::system("Be brief."), "assistant", "Be brief."},
        {"user text", ChatMessage::user("What is 2+2?"), "user", "What is 2+2?"},
        {"assistant text", ChatMessage::assistant("4"), "assistant", "4"},
        {"assistant without content", ChatMessage::assistant(std::nullopt), "assistant", ""},
        {"assistant with only tool calls",
         ChatMessage::assistant(std::nullopt, {{"call1", "function", {"click", "{}"}}}), "assistant", ""},
        {"tool is sent as assistant", ChatMessage::tool("done", "call1"), "assistant", "done"},
        {"user parts, one line each",
         ChatMessage::user({ContentPart::makeText("Look:"), ContentPart::makeImage("https://img.test/a.png"),
                            ContentPart::makeText("and\nthis")}),
         "user", "text: Look:\nimage_url: https://img.test/a.png\ntext: and\nthis"},
        {"an address of 100 characters is kept", ChatMessage::user({ContentPart::makeImage(url100)}), "user",
         "image_url: " + url100},
        {"an address of 101 characters is cut", ChatMessage::user({ContentPart::makeImage(url101)}), "user",
         "image_url: " + url100 + "...(truncated)"},
        {"a data address is cut", ChatMessage::user({ContentPart::makeImage(dataUrl)}), "user",
         "image_url: " + dataUrl.substr(0, 100) + "...(truncated)"},
        {"the cut counts characters, not bytes", ChatMessage::user({ContentPart::makeImage(wideUrl)}), "user",
         "image_url: " + wideUrl.substr(0, 101) + "...(truncated)"},
        {"user with no parts", ChatMessage::user(std::vector<ContentPart>{}), "user", ""},
        {"user with an empty text", ChatMessage::user(""), "user", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flat = flattenChatMessage(c.message);
        // Ends the whole test on failure, because the lookups by key below need an object.
        ASSERT_TRUE(flat.is_object());
        // Exactly two members: tool calls and the tool call id must not show up in the flat form.
        EXPECT_EQ(flat.size(), 2u) << flat.dump();
        // The first key shows that the order of insertion is kept, role before content.
        EXPECT_EQ(flat.begin().key(), "role");
        EXPECT_EQ(flat.at("role"), c.role);
        EXPECT_EQ(flat.at("content"), c.content);
    }
}

TEST(FlattenChatMessageTest, ListsKeepTheirOrder) {
    const auto flat = flattenChatMessages({ChatMessage::system("s"), ChatMessage::user("u"),
                                           ChatMessage::assistant("a"), ChatMessage::user("v")});
    // Comparing the dumped text checks the order of the keys as well as that of the messages.
    EXPECT_EQ(flat.dump(), R"([{"role":"assistant","content":"s"},{"role":"user","content":"u"},)"
                           R"({"role":"assistant","content":"a"},{"role":"user","content":"v"}])");
    EXPECT_EQ(flattenChatMessages({}).dump(), "[]");
}

} // namespace
} // namespace kv::app
