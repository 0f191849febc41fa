#include "app/agents/saved_actions/ReplayScript.h"
#include "app/agents/saved_actions/ScriptSyntaxCheck.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(ReplayScriptTest, ScriptTextOfAStoredReply) {
    struct Case {
        const char* name;
        std::string reply;
        std::string script;
    };
    // In the second case the last fence shares a line with wait(1), so it stays in the extracted
    // block and has to be cut off afterwards.
    const Case cases[] = {
        {"blocks joined by a line feed", "a\n```javascript\nclick(\"Go\")\n```\nb\n```\nwait(1)\n```",
         "click(\"Go\")\nwait(1)"},
        {"a closing fence left at the end is dropped", "```\nclick(1)\n```\n```\nwait(1)```",
         "click(1)\nwait(1)"},
        {"no code blocks", "just words", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replayScriptText(c.reply), c.script) << c.name;
}

TEST(ReplayScriptTest, ExplanationAndWhenItIsShown) {
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> explanation;
    };
    // The line feeds beside the tags are part of the markers, so a reply with everything on one
    // line gives nullopt, not an empty text.
    const Case cases[] = {
        {"one line", "<explanation>\nI click Go.\n</explanation>\n```\nclick(\"Go\")\n```", "I click Go."},
        {"several lines, the first close wins", "<explanation>\na\nb\n</explanation>\n</explanation>",
         "a\nb"},
        {"on one line: no match", "<explanation>I click Go.</explanation>", std::nullopt},
        {"unclosed", "<explanation>\nI click", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replayExplanation(c.reply), c.explanation) << c.name;

    // The same console.log(1) gives both answers: it calls no system-1 action, so only the planner
    // type makes the explanation show.
    EXPECT_TRUE(showsReplayExplanation(AgentType::S1Planner, "console.log(1)"));
    EXPECT_FALSE(showsReplayExplanation(AgentType::S0Planner, "console.log(1)"));
    EXPECT_TRUE(showsReplayExplanation(AgentType::S0Planner, "click(\"Go\")"));
}

TEST(ReplayScriptTest, OnlyLiteralCallsOfKnownNativesSurvive) {
    const auto& natives = replayableNatives();
    struct Case {
        const char* line;
        bool kept;
    };
    // Refused lines fail for different reasons: a second call or operator after the first, an
    // argument that is not a literal, broken literal syntax such as 1e or a trailing comma, or a
    // name outside the list. eval, showhtml and console.log have literal arguments here and fail
    // on the name alone.
    const Case cases[] = {
        {"click(\"Go\")", true},
        {"click(\"Go\");", true},
        {"type('it\\'s fine')", true},
        {"wait(2.5)", true},
        {"scroll(-300)", true},
        {"setSlider(\"#volume\", 0.5)", true},
        {"press(\"cmd+a\")", true},
        {"click({\"id\": 3, x: [1, 2]})", true},
        {"open(\"https://example.test/\")", true},
        {"click(\"Go\"); open(\"https://elsewhere.test\")", false},
        {"click(\"Go\") + fetch(\"x\")", false},
        {"click(document.cookie)", false},
        {"click(`${x}`)", false},
        {"showhtml(\"<script>x</script>\")", false},
        {"eval(\"click(1)\")", false},
        {"click(\"unclosed)", false},
        {"click(1e)", false},
        {"click", false},
        {"click(1,)", false},
        {"console.log(1)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isLiteralNativeCall(c.line, natives), c.kept) << c.line;
}

TEST(ReplayScriptTest, StoredSystem2ProgramLosesAnnotationsAndUnsafeLines) {
    // Of the six stored lines, the blank one and the lone note vanish unreported, the open line
    // with a computed argument is reported in skipped, and three are kept. The "//" inside the
    // quoted string must survive.
    const std::string stored = "click(\"Go // not a comment\") //id: 3, frame: (1.0, 2.0, 3.0, 4.0)\n"
                               "\n"
                               "// a note on its own\n"
                               "type(\"hello\");  // typed\n"
                               "open(\"x\" + document.cookie)\n"
                               "press(\"enter\")";
    const auto safe = safeSystem2Program(stored, replayableNatives(), makeScriptSyntaxCheck());
    // The last stored line has no line feed, but its kept copy gets one.
    EXPECT_EQ(safe.program, "click(\"Go // not a comment\")\ntype(\"hello\");\npress(\"enter\")\n");
    EXPECT_EQ(safe.skipped, std::vector<std::string>{"open(\"x\" + document.cookie)"});
}

TEST(ReplayScriptTest, TheEngineHasTheLastWord) {
    const auto check = makeScriptSyntaxCheck();
    EXPECT_TRUE(check("click(\"Go\")"));
    EXPECT_FALSE(check("click(\"Go\""));
    // A line the literal grammar would pass is still dropped when the engine refuses it.
    const auto safe = safeSystem2Program("click(\"Go\")\nwait(1)", replayableNatives(),
                                         [](std::string_view line) { return line != "wait(1)"; });
    EXPECT_EQ(safe.program, "click(\"Go\")\n");
    EXPECT_EQ(safe.skipped, std::vector<std::string>{"wait(1)"});
}

} // namespace
} // namespace kv::app
