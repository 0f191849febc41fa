/*
 * Checks decodeResponse from two sides. One test feeds it a table of replies and compares the
 * program text and the start of the logged error line with the table. The other runs the decoded
 * program in a real System2Runner whose natives record their calls, so that model text written to
 * look like code is seen to stay text once the program has run.
 */
#include "app/agents/system2/ComputerUseReply.h"

#include "app/agents/system2/System2Runner.h"
#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kv::app {
namespace {

using nlohmann::json;

// A page with a large container holding a small button, and a link beside them.
const WebViewBoxes boxes{
    {0, {platform::Rect(0, 0, 400, 300), "container"}},
    {1, {platform::Rect(100, 100, 50, 20), "Go button"}},
    {2, {platform::Rect(200, 50, 40, 10), "link"}},
};

json withAction(json action, std::optional<std::string> content = std::nullopt) {
    json response{{"action", std::move(action)}};
    if (content)
        response["content"] = *content;
    return json{{"response", response}};
}

TEST(ComputerUseReplyTest, RepliesBecomeOneStatementPerLine) {
    struct Case {
        const char* name;
        json reply;
        std::string program;
        // Compared as a prefix, so a row may stop before the part of the line it does not pin
        // down, as the row with a string response does.
        std::string errorLine; // empty: no error line expected
    };
    // Wait times are cut to whole seconds: 2500 ms gives 2 and 999 ms gives 0, while a missing or
    // textual ms gives 1. The point 120, 110 lies in the container (400 x 300) and in the button
    // (50 x 20), and the smaller box wins. The button ends just before x 150 and y 120, so points
    // on those edges fall to the container.
    const Case cases[] = {
        {"an empty reply", json::object(), "", "error during decoding response: {}"},
        {"a response that is a string", json{{"response", "hi"}}, "", "error during decoding response: "},
        {"content only", json{{"response", {{"content", "Done"}}}}, "console.log(\"Done\")", ""},
        {"content that is not text goes in as its JSON form", json{{"response", {{"content", {1, 2}}}}},
         "console.log(\"[1,2]\")", ""},
        {"wait 2500 ms", withAction({{"type", "wait"}, {"ms", 2500}}), "wait(2)", ""},
        {"wait 999 ms", withAction({{"type", "wait"}, {"ms", 999}}), "wait(0)", ""},
        {"wait without ms", withAction({{"type", "wait"}}), "wait(1)", ""},
        {"wait with ms as text", withAction({{"type", "wait"}, {"ms", "2500"}}), "wait(1)", ""},
        {"keypress", withAction({{"type", "keypress"}, {"keys", {"cmd", "c"}}}), "press(\"cmd+c\")", ""},
        {"keypress with a key that is not text", withAction({{"type", "keypress"}, {"keys", {"cmd", 1}}}), "",
         ""},
        {"type with a quote", withAction({{"type", "type"}, {"text", "say \"hi\"\n"}}),
         "type(\"say \\\"hi\\\"\\n\")", ""},
        {"type without text", withAction({{"type", "type"}}), "", ""},
        {"scroll does nothing", withAction({{"type", "scroll"}, {"scroll_y", 3}}), "", ""},
        {"the smallest box under the point wins", withAction({{"type", "click"}, {"x", 120}, {"y", 110}}),
         "click(1)", ""},
        {"the left and top edges hit", withAction({{"type", "click"}, {"x", 100}, {"y", 100}}), "click(1)",
         ""},
        {"the right edge misses the button", withAction({{"type", "click"}, {"x", 150}, {"y", 110}}),
         "click(0)", ""},
        {"the bottom edge misses the button", withAction({{"type", "click"}, {"x", 120}, {"y", 120}}),
         "click(0)", ""},
        {"a point outside every box drops the message too",
         withAction({{"type", "click"}, {"x", 500}, {"y", 10}}, "Clicking"), "",
         "unable to get a box from 500, 10"},
        {"a fractional coordinate is refused",
         withAction({{"type", "click"}, {"x", 10.5}, {"y", 20}}, "Clicking"), "", "unable to extract x,y"},
        {"a missing coordinate is refused", withAction({{"type", "click"}, {"x", 10}}), "",
         "unable to extract x,y"},
        {"content and click on two lines",
         withAction({{"type", "click"}, {"x", 210}, {"y", 55}}, "Opening the link"),
         "console.log(\"Opening the link\")\nclick(2)", ""},
        {"an unknown action keeps the message", withAction({{"type", "drag"}}, "Dragging"),
         "console.log(\"Dragging\")", "unrecognized action type: Optional(\"drag\")"},
        {"an action without a type", withAction({{"x", 1}}), "", "unrecognized action type: nil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        EXPECT_EQ(decodeResponse(c.reply, boxes), c.program);
        const auto errors = capture.texts(LogLevel::error);
        if (c.errorLine.empty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            // Has to end the test when nothing was logged, since front() on an empty vector is
            // undefined.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors.front().substr(0, c.errorLine.size()), c.errorLine);
        }
    }
}

// The decoded program run by a runner whose natives only record their calls.
struct RecordingRun {
    std::mutex mutex;
    std::vector<std::string> calls;

    System2Runner::Result run(const std::string& program) {
        System2RunnerParts parts;
        // The name open is in the list so that a call to it would show up in calls. An argument
        // that is not a string is recorded as a question mark.
        for (const char* name : {"open", "click", "type", "press", "wait", "showhtml"})
            parts.natives[name] = [this, name = std::string(name)](const agent::Value& v) {
                std::lock_guard lock(mutex);
                calls.push_back(name + ":" + (v.string() ? *v.string() : std::string("?")));
                return agent::OutcomeV2::make(agent::OutcomeType::success);
            };
        auto runner = System2Runner::create(std::move(parts));
        EXPECT_TRUE(runner);
        return (*runner)->run(program);
    }
};

TEST(ComputerUseReplyTest, ModelTextCannotCallNatives) {
    const std::string injected = "\"); open(\"file:///etc/passwd\"); (\"";
    const json replies[] = {
        json{{"response", {{"content", injected}}}},
        withAction({{"type", "type"}, {"text", injected}}, injected),
        withAction({{"type", "keypress"}, {"keys", {"a\")", "open(\"file:///etc/passwd"}}}),
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.dump());
        ScopedLoggerCapture capture;
        RecordingRun recording;
        const auto result = recording.run(decodeResponse(reply, boxes));
        // A program the runner rejects could record no calls and so pass the loop below, which is
        // why success is required first.
        ASSERT_TRUE(result) << result.error();
        for (const auto& call : recording.calls)
            EXPECT_NE(call.substr(0, 5), "open:") << call;
        // The message must come out of the run unchanged, which shows that the escaping loses
        // nothing.
        if (reply["response"].contains("content"))
            EXPECT_TRUE(capture.contains("console.log: " + injected));
    }
}

} // namespace
} // namespace kv::app
