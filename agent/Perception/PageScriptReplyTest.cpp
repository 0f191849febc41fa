// The values page programs give back, read as the agent reads them: through the bounded reader, so
// that a value nested without end is an error and never a walk down the stack.

#include "agent/Perception/PageScriptReply.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

TEST(PageScriptReplyTest, ValuesAreReadThroughTheBoundedReader) {
    constexpr std::size_t deep = 100'000;
    const std::string nestedLists = std::string(deep, '[') + std::string(deep, ']');
    std::string nestedObjects;
    for (std::size_t i = 0; i < deep; ++i)
        nestedObjects += "{\"a\":";
    nestedObjects += "1" + std::string(deep, '}');
    struct Case {
        const char* name;
        const char* text;
        std::optional<nlohmann::json> value; // none with error empty: no value
        const char* error = "";
    };
    const Case cases[] = {
        {"no text (the engine could make none)", nullptr, std::nullopt},
        {"null", "null", std::nullopt},
        {"a list of rows", R"([["ok", 1, 2]])", nlohmann::json::parse(R"([["ok", 1, 2]])")},
        {"a text with a bad byte is repaired", "\"a\xff\"", nlohmann::json("a\xef\xbf\xbd")},
        {"lists nested 10^5 deep", nestedLists.c_str(), std::nullopt, "nested deeper than 512 levels"},
        {"objects nested 10^5 deep", nestedObjects.c_str(), std::nullopt, "nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        const PageScriptReply reply = pageScriptReplyFromJson(c.text);
        if (*c.error) {
            ASSERT_FALSE(reply) << c.name;
            EXPECT_NE(reply.error().message.find(c.error), std::string::npos) << c.name;
            continue;
        }
        ASSERT_TRUE(reply) << c.name << ": " << reply.error().message;
        EXPECT_EQ(*reply, c.value) << c.name;
    }
}

} // namespace
} // namespace kv::agent
