// The computer tool's actions on a recording computer: answers, counting, history and blocks.

#include "app/agents/system2/AnthropicTools.h"

#include "app/agents/system2/testing/RecordingComputer.h"
#include "platform/core/Base64.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using nlohmann::json;
using testing::RecordingComputer;

// Nested braces of string-first pairs become a JSON object, so this is a call with the single key
// "action". The name goes in as given, which lets cases pass names the tool must refuse.
json act(std::string action) {
    return {{"action", std::move(action)}};
}
// The inner {x, y} holds numbers rather than string-first pairs, so it becomes a two-element
// array: moveTo(10, 10) gives "coordinate": [10.0, 10.0].
json moveTo(double x, double y) {
    return {{"action", "mouse_move"}, {"coordinate", {x, y}}};
}
json typeText(std::string text) {
    return {{"action", "type"}, {"text", std::move(text)}};
}

// Runs each sequence of calls through useTool on one state and then checks four traces together:
// the counter, the history size, the last action and what reached the computer. A click counts
// only while the last action is still the pointer move, so a screenshot in between must leave that
// field alone, whereas an unknown action overwrites it with "invalid" and breaks the pair.
TEST(AnthropicTools, CountingFollowsTheActions) {
    struct Case {
        const char* name;
        std::vector<json> inputs;
        int counted;
        // An empty string means the call was refused before it was recorded, which the cases
        // expect for missing or malformed arguments and for a point outside the view. An unknown
        // or absent action is recorded instead, as "invalid".
        std::string lastAction;
        // The whole sequence is compared, so an extra, lost or reordered call fails the case. A
        // screenshot appears here as "image", the moment the picture is shown in the chat.
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"move alone", {moveTo(10, 10)}, 0, "mouse_move", {"move"}},
        {"move then click", {moveTo(10, 10), act("left_click")}, 1, "left_click", {"move", "click"}},
        {"screenshot between keeps the pair",
         {moveTo(10, 10), act("screenshot"), act("left_click")},
         1,
         "left_click",
         {"move", "image", "click"}},
        {"second click not counted",
         {moveTo(10, 10), act("left_click"), act("left_click")},
         1,
         "left_click",
         {"move", "click", "click"}},
        {"invalid breaks the pair",
         {moveTo(10, 10), act("zoom"), act("left_click")},
         0,
         "left_click",
         {"move", "click"}},
        {"no action", {json::object()}, 0, "invalid", {}},
        {"case matters", {act("Screenshot")}, 0, "invalid", {}},
        {"typing", {typeText("hello")}, 1, "type", {"type hello"}},
        {"key", {{{"action", "key"}, {"text", "Return"}}}, 1, "key", {"key Return"}},
        {"unknown key still counted",
         {{{"action", "key"}, {"text", "nosuchkey"}}},
         1,
         "key",
         {"key nosuchkey"}},
        {"type without text", {act("type")}, 0, "", {}},
        {"move without coordinate", {act("mouse_move")}, 0, "", {}},
        {"move with one number", {{{"action", "mouse_move"}, {"coordinate", {5}}}}, 0, "", {}},
        {"move outside the view", {moveTo(1100, 10)}, 0, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Computer and state are new for each case but shared by all its inputs, because the
        // pairing of a move with a click lives in the state between two useTool calls.
        RecordingComputer computer;
        AnthropicToolState state;
        for (const auto& input : c.inputs)
            useTool(input, state, computer);
        EXPECT_EQ(state.actionCounter, c.counted);
        // The counter and the history must grow together: a counted action adds exactly one entry,
        // and an uncounted one adds none.
        EXPECT_EQ(state.actionHistoryInFirebase.size(), size_t(c.counted));
        EXPECT_EQ(state.lastAction, c.lastAction);
        EXPECT_EQ(computer.calls, c.calls);
    }
}

// Each call answers with either an output or an error, and the absent one must be truly absent,
// not an empty string. A key the computer cannot find is still an output, since the action was
// carried out and its answer passed on; only a call that cannot be performed, such as a "text"
// that is the number 3, is an error.
TEST(AnthropicTools, Answers) {
    struct Case {
        const char* name;
        json input;
        std::optional<std::string> output;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"invalid", act("scroll"), std::nullopt, "Not a valid action."},
        {"click", act("left_click"), "left_click succeeded.", std::nullopt},
        {"typing gives the outcome's result", typeText("x"), "Success", std::nullopt},
        {"unknown key is output",
         {{"action", "key"}, {"text", "nosuchkey"}},
         "Cannot find keycode for nosuchkey",
         std::nullopt},
        {"key without text", act("key"), std::nullopt, "Failed to get text for key."},
        {"type without text",
         {{"action", "type"}, {"text", 3}},
         std::nullopt,
         "Failed to get text for type."},
        {"no coordinate", act("mouse_move"), std::nullopt, "Failed to get coordinate for mouse_move."},
        {"outside", moveTo(10, 800), std::nullopt, "Coordinate outside the browser view."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingComputer computer;
        AnthropicToolState state;
        const auto result = useTool(c.input, state, computer);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.error, c.error);
    }
}

// Checks the mapping alone over several frames, then once through useTool. In the first case the
// scale is min(768 / 768, 1024 / 1024) = 1, so (512, 384) only shifts by the origin (100, 50) to
// (612, 434). In the second it is 0.5, so distances double and (100, 200) becomes (200, 400).
TEST(AnthropicTools, PointsMapOverTheWebView) {
    struct Case {
        platform::Rect frame;
        double x, y;
        platform::Point expected;
    };
    const Case cases[] = {
        {{{100, 50}, {1024, 768}}, 512, 384, {612, 434}},
        {{{0, 0}, {2048, 1536}}, 100, 200, {200, 400}},
        // A tall view: the height sets the scale (768 / 1536 = 0.5), the display is anchored top left.
        {{{10, 20}, {400, 1536}}, 100, 700, {210, 1420}},
        // A wide one: the width does (1024 / 2048 = 0.5).
        {{{0, 0}, {2048, 300}}, 100, 100, {200, 200}},
    };
    for (const auto& c : cases) {
        const auto point = mapToScreen(c.frame, c.x, c.y);
        EXPECT_DOUBLE_EQ(point.x, c.expected.x);
        EXPECT_DOUBLE_EQ(point.y, c.expected.y);
    }
    RecordingComputer computer;
    AnthropicToolState state;
    useTool(moveTo(512, 384), state, computer);
    // ASSERT ends the test here when no move was recorded, so the index below never reads an empty
    // vector.
    ASSERT_EQ(computer.moves.size(), 1u);
    EXPECT_EQ(computer.moves[0], (platform::Point{612, 434}));
}

TEST(AnthropicTools, HistoryEntriesAndScriptLines) {
    RecordingComputer computer;
    AnthropicToolState state;
    state.explanation = "first line\nsecond line";
    // The text holds quotes, a closing parenthesis and a real line break. All of it must stay
    // inside the string literal, the break written as the two characters \n, or the replayed
    // script would end the call early and run the rest as code.
    useTool(typeText("say \"hi\")\n; evil()"), state, computer);
    ASSERT_EQ(state.actionHistoryInFirebase.size(), 1u);
    EXPECT_EQ(state.code, R"x(type(text: "say \"hi\")\n; evil()"))x");
    EXPECT_EQ(state.actionHistoryInFirebase[0],
              "// first line\n//second line\n" + state.code + "\n// outcome: success");

    useTool({{"action", "key"}, {"text", "a\"b"}}, state, computer);
    EXPECT_EQ(state.code, R"x(press(key: "a\"b"))x");

    // A counted click has no script line of its own: code ends up empty, not left at the earlier
    // key press, and the entry keeps an empty line between the bare "// " and the outcome.
    state.explanation.clear();
    useTool(moveTo(1, 1), state, computer);
    useTool(act("left_click"), state, computer);
    EXPECT_EQ(state.code, "");
    EXPECT_EQ(state.actionHistoryInFirebase.back(), "// \n\n// outcome: success");
}

TEST(AnthropicTools, ScreenshotFilesAStateRecord) {
    RecordingComputer computer;
    AnthropicToolState state;
    // Starting at 4 shows that the record is filed under the counter's value before it is raised:
    // the key is "4" and the counter ends at 5.
    state.stateCounter = 4;
    const auto result = useTool(act("screenshot"), state, computer);
    ASSERT_TRUE(result.base64Image.has_value());
    EXPECT_FALSE(result.error.has_value());
    const auto png = platform::base64Decode(*result.base64Image);
    ASSERT_TRUE(png.has_value());
    const auto decoded = platform::Image::decode(*png);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width(), 1024);
    EXPECT_EQ(decoded->height(), 768);
    // 800 x 600 fits 1024 x 768 exactly: no black margin.
    EXPECT_EQ(decoded->pixel(1023, 767), (platform::Rgba{10, 20, 30, 255}));

    // The key is checked with count first, because operator[] on the map would insert an empty
    // record and hide a missing one.
    ASSERT_EQ(state.states.count("4"), 1u);
    EXPECT_EQ(state.stateCounter, 5);
    EXPECT_TRUE(state.curState.empty());
    EXPECT_EQ(state.states["4"]["atree"], "<tree/>");
    EXPECT_EQ(state.states["4"]["url"], "http://127.0.0.1/go.html");
    EXPECT_FALSE(state.states["4"]["image"].empty());

    // Without a picture the screenshot is an error and files no record.
    RecordingComputer noTab;
    noTab.picture.reset();
    AnthropicToolState empty;
    EXPECT_EQ(useTool(act("screenshot"), empty, noTab).error, "Failed to get screenshot.");
    EXPECT_TRUE(empty.states.empty());
}

TEST(AnthropicTools, ScreenshotIsFittedOnBlack) {
    // A tall picture: 768 / 1000 scales it to 384 x 768, the rest of the display stays black.
    const auto png = screenshotPNGData(platform::Image(500, 1000, {200, 0, 0, 255}));
    ASSERT_TRUE(png.has_value());
    const auto image = platform::Image::decode(*png);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), 1024);
    EXPECT_EQ(image->height(), 768);
    EXPECT_EQ(image->pixel(10, 10), (platform::Rgba{200, 0, 0, 255}));
    // The scaled picture covers columns 0 to 383, so column 1000 lies in the fill. An image
    // without pixels yields no PNG at all, which the last check covers.
    EXPECT_EQ(image->pixel(1000, 10), (platform::Rgba{0, 0, 0, 255}));
    EXPECT_FALSE(screenshotPNGData(platform::Image()).has_value());
}

// The token is cancelled before the first call, so each action must answer with an error and leave
// the computer untouched. For the screenshot that includes not showing a picture in the chat.
TEST(AnthropicTools, StopRefusesEveryAction) {
    platform::CancellationSource stop;
    stop.cancel();
    for (const auto& input : {moveTo(10, 10), act("left_click"), typeText("x"), act("screenshot")}) {
        RecordingComputer computer;
        AnthropicToolState state;
        const auto result = useTool(input, state, computer, stop.token());
        EXPECT_TRUE(result.error.has_value());
        EXPECT_TRUE(computer.calls.empty()) << input.dump();
    }
}

TEST(AnthropicTools, ToolResultBlocks) {
    struct Case {
        const char* name;
        AnthropicToolResult result;
        json content;
        bool isError;
    };
    // The note is wrapped in system tags and put on its own line before the error text. With
    // nothing to report, the content is an empty array rather than absent, and "is_error" is still
    // written as false.
    const Case cases[] = {
        {"error is a text block",
         {std::nullopt, "Not a valid action.", std::nullopt, std::nullopt},
         json::array({{{"type", "text"}, {"text", "Not a valid action."}}}),
         true},
        {"error with a note",
         {std::nullopt, "bad", std::nullopt, "careful"},
         json::array({{{"type", "text"}, {"text", "<system>careful</system>\nbad"}}}),
         true},
        {"output",
         {"moved", std::nullopt, std::nullopt, std::nullopt},
         json::array({{{"type", "text"}, {"text", "moved"}}}),
         false},
        {"image",
         {std::nullopt, std::nullopt, "QUJD", std::nullopt},
         json::array({{{"type", "image"},
                       {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "QUJD"}}}}}),
         false},
        {"nothing", {}, json::array(), false},
    };
    for (const auto& c : cases) {
        const json block = makeToolResultBlock(c.result, "toolu_1");
        EXPECT_EQ(block["type"], "tool_result") << c.name;
        EXPECT_EQ(block["tool_use_id"], "toolu_1") << c.name;
        EXPECT_EQ(block["content"], c.content) << c.name;
        EXPECT_EQ(block["is_error"], c.isError) << c.name;
    }
}

} // namespace
} // namespace kv::app
