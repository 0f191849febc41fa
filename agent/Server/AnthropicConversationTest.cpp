// Thinning the computer-use conversation for a request.

#include "agent/Server/AnthropicConversation.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace kv::agent {
namespace {

using nlohmann::json;

// The id is the link between a call and its answer: a later tool_result counts for this call by
// repeating it as "tool_use_id".
json toolUse(const std::string& id, const std::string& action) {
    return {{"type", "tool_use"}, {"id", id}, {"name", "computer"}, {"input", {{"action", action}}}};
}
// The image lies two levels down, in the "content" array of the tool_result block, with
// "image/png" under its "source"; that is the shape containsToolResultImage looks for. The data is
// a plain marker such as "OLD", so a comparison shows which screenshot survived.
json imageResult(const std::string& id, const std::string& data) {
    return {{"type", "tool_result"},
            {"tool_use_id", id},
            {"is_error", false},
            {"content",
             json::array({{{"type", "image"},
                           {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", data}}}}})}};
}
// Same outer shape as imageResult, so it answers a call just as well, but it holds no image and
// must not count as a screenshot.
json textResult(const std::string& id, const std::string& text) {
    return {{"type", "tool_result"},
            {"tool_use_id", id},
            {"is_error", false},
            {"content", json::array({{{"type", "text"}, {"text", text}}})}};
}
json assistant(json blocks) {
    return {{"role", "assistant"}, {"content", std::move(blocks)}};
}
// The member order differs from assistant() without effect, since nlohmann::json sorts its keys.
json results(json blocks) {
    return {{"content", std::move(blocks)}, {"role", "user"}};
}
json text(const std::string& t) {
    return {{"type", "text"}, {"text", t}};
}

// Counts messages that hold a screenshot, not the images themselves: a message with two
// screenshots adds 1.
int imageCount(const json& messages) {
    int count = 0;
    for (const auto& message : messages)
        count += containsToolResultImage(message) ? 1 : 0;
    return count;
}

// Both calls are answered here, so the second thinning step has nothing to strip and the test sees
// the screenshot step alone: message 2 loses its image and message 4 stays whole.
TEST(AnthropicConversation, OlderScreenshotsGiveWayToText) {
    const json messages = json::array({
        {{"role", "user"}, {"content", "press Go"}},
        assistant(json::array({toolUse("t1", "screenshot")})),
        results(json::array({imageResult("t1", "OLD")})),
        assistant(json::array({text("again"), toolUse("t2", "screenshot")})),
        results(json::array({imageResult("t2", "NEW")})),
    });
    const json thinned = thinnedForRequest(messages);
    ASSERT_EQ(thinned.size(), messages.size());
    EXPECT_EQ(thinned[1], messages[1]) << "the call that asked for the older screenshot stays answered";
    EXPECT_EQ(thinned[2]["content"][0]["tool_use_id"], "t1");
    // Just the content inside the tool_result changes. The block and its "tool_use_id" stay, or
    // the call t1 would become unanswered.
    EXPECT_EQ(thinned[2]["content"][0]["content"], json::array({omittedScreenshotBlock()}));
    EXPECT_EQ(thinned[4], messages[4]);
    EXPECT_EQ(imageCount(thinned), 1);
}

TEST(AnthropicConversation, UnansweredToolCalls) {
    struct Case {
        const char* name;
        json assistantBlocks;
        json expectedBlocks;
    };
    // In the first case the later text "two" goes along with the call, because the message is cut
    // down to its first text block. The second has no text to keep, so the placeholder saves it
    // from an empty content array.
    const Case cases[] = {
        {"first text kept", json::array({text("one"), toolUse("t1", "mouse_move"), text("two")}),
         json::array({text("one")})},
        {"no text: the call goes", json::array({toolUse("t1", "mouse_move")}),
         json::array({text("[tool call omitted]")})},
    };
    for (const auto& c : cases) {
        // The message after the assistant's has a plain string as content instead of an array of
        // blocks, so it can hold no tool_result.
        const json messages = json::array({{{"role", "user"}, {"content", "q"}},
                                           assistant(c.assistantBlocks),
                                           {{"role", "user"}, {"content", "not an answer"}}});
        const json thinned = stripUnansweredToolUse(messages);
        EXPECT_EQ(thinned[1]["content"], c.expectedBlocks) << c.name;
        EXPECT_EQ(thinned[1]["role"], "assistant") << c.name;
        EXPECT_EQ(thinned[0], messages[0]) << c.name;
        // The last message is never stripped: nothing can have answered it yet.
        const json last = json::array({messages[0], assistant(c.assistantBlocks)});
        EXPECT_EQ(stripUnansweredToolUse(last), last) << c.name;
    }
}

TEST(AnthropicConversation, EmptyStringValues) {
    struct Case {
        json input;
        bool expected;
    };
    // Just the direct members of an object count. The empty text under "nested" and the empty
    // string inside an array therefore both expect false, as does an object with no members.
    const Case cases[] = {
        {{{"action", "type"}, {"text", ""}}, true},
        {{{"action", "type"}, {"text", "a"}}, false},
        {{{"action", "mouse_move"}, {"coordinate", {1, 2}}}, false},
        {{{"nested", {{"text", ""}}}}, false},
        {json::array({""}), false},
        {json::object(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasEmptyStringValue(c.input), c.expected) << c.input.dump();
}

// A conversation as the run builds it: the query, then per step an assistant reply and the answers
// to its tool calls (a step with no call ends the run).
json randomConversation(std::mt19937& random) {
    // The query takes index 0 and a step appends an assistant message, then a user message, so
    // user messages fall on even indices. ThinnedRequestsStayValid relies on this.
    json messages = json::array({{{"role", "user"}, {"content", "task"}}});
    // Both bounds are inclusive. Zero steps leave the query alone, and 14 steps give at most 1 + 2
    // * 14 = 29 messages.
    std::uniform_int_distribution<int> steps(0, 14), calls(0, 3), coin(0, 1), kind(0, 3);
    const char* actions[] = {"screenshot", "mouse_move", "left_click", "type"};
    int id = 0;
    const int stepCount = steps(random);
    for (int step = 0; step < stepCount; ++step) {
        json blocks = json::array();
        if (coin(random))
            blocks.push_back(text("thinking " + std::to_string(step)));
        // Just the last step may make no call. In an earlier step a drawn 0 is raised to 1, since
        // a step without answers would end the conversation too soon.
        const int n = step + 1 == stepCount ? calls(random) : std::max(1, calls(random));
        json answers = json::array();
        // Ids run on across steps, so an id or a marker such as "IMGt5" occurs once per
        // conversation, and keeping the wrong screenshot would show up as a difference.
        for (int c = 0; c < n; ++c) {
            const std::string toolId = "t" + std::to_string(++id);
            const char* action = actions[kind(random)];
            blocks.push_back(toolUse(toolId, action));
            answers.push_back(std::string(action) == "screenshot" ? imageResult(toolId, "IMG" + toolId)
                                                                  : textResult(toolId, "ok"));
        }
        // Happens when the coin gave no text and the last step drew no call; the message would
        // otherwise have no blocks.
        if (blocks.empty())
            blocks.push_back(text("done"));
        messages.push_back(assistant(blocks));
        // No call was made, so there is nothing to answer, and the conversation ends with the
        // assistant's message.
        if (answers.empty())
            break;
        messages.push_back(results(answers));
    }
    return messages;
}

TEST(AnthropicConversation, ThinnedRequestsStayValid) {
    // The fixed seed makes the generator produce the same numbers in each run, so a failing round
    // can be repeated.
    std::mt19937 random(20261215);
    for (int round = 0; round < 300; ++round) {
        const json messages = randomConversation(random);
        const json before = messages;
        const json thinned = thinnedForRequest(messages);
        SCOPED_TRACE(messages.dump());
        EXPECT_EQ(messages, before);
        ASSERT_EQ(thinned.size(), messages.size());
        EXPECT_LE(imageCount(thinned), 1);
        if (imageCount(messages) > 0) {
            // The newest screenshot is the one kept.
            size_t newest = 0;
            // Later hits overwrite earlier ones, so the loop ends with the highest index.
            for (size_t i = 0; i < messages.size(); ++i)
                if (containsToolResultImage(messages[i]))
                    newest = i;
            EXPECT_EQ(thinned[newest], messages[newest]);
        }
        for (size_t i = 0; i < thinned.size(); ++i) {
            EXPECT_EQ(thinned[i]["role"], i % 2 == 0 ? "user" : "assistant") << i;
            // A user message asks for nothing, and the last message has no successor that could
            // answer it.
            if (i + 1 == thinned.size() || thinned[i]["role"] != "assistant")
                continue;
            std::set<std::string> asked, answered;
            for (const auto& block : thinned[i]["content"])
                if (block["type"] == "tool_use")
                    asked.insert(block["id"].get<std::string>());
            for (const auto& block : thinned[i + 1]["content"])
                if (block["type"] == "tool_result")
                    answered.insert(block["tool_use_id"].get<std::string>());
            // Equality checks both directions: a call without an answer fails, and so does an
            // answer whose call was stripped. The order of the blocks doesn't matter.
            EXPECT_EQ(asked, answered) << i;
        }
        std::string written;
        writeThinnedForRequest(messages, written);
        // Compared after parsing, so the written text may differ from a dump in spacing or member
        // order.
        EXPECT_EQ(json::parse(written), thinned);
    }
}

} // namespace
} // namespace kv::agent
