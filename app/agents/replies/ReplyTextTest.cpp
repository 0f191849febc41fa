/*
 * Table tests for the reply functions: each test runs a list of named inputs through one function,
 * or through the two action checks, and compares the whole result. The rows fix the behaviour at
 * the edges, such as unclosed blocks, empty content, carriage returns and letter case, on which
 * callers may depend. The row name is printed on failure, since the loop would otherwise not show
 * which input was wrong.
 */
#include "app/agents/replies/ReplyText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kv::app {
namespace {

using Lines = std::vector<std::string>;

TEST(ReplyText, TaggedBlocks) {
    struct Case {
        const char* name;
        const char* tag;
        std::string text;
        std::optional<std::string> expected;
    };
    // The pattern needs a newline after the opening tag and another before the closing one, which
    // is why one-line blocks and content on the opening line are not found, and why empty content
    // takes two newlines. The tag "re(quest" has an unclosed group, so the pattern does not
    // compile and the result is absent.
    const Case cases[] = {
        {"simple block", "request", "<request>\nbuy milk\n</request>", "buy milk"},
        {"prose around it", "request", "Sure.\n<request>\nbuy milk\n</request>\nDone.", "buy milk"},
        {"several lines inside", "conclusion", "<conclusion>\na\nb\n</conclusion>", "a\nb"},
        {"first of two blocks", "request", "<request>\none\n</request>\n<request>\ntwo\n</request>", "one"},
        {"one-line block is not found", "request", "<request>buy milk</request>", std::nullopt},
        {"content on the opening line", "request", "<request>buy\nmilk\n</request>", std::nullopt},
        {"no block", "request", "nothing tagged here", std::nullopt},
        {"unclosed block", "request", "<request>\nbuy milk\n", std::nullopt},
        {"other tag only", "request", "<explanation>\nwhy\n</explanation>", std::nullopt},
        {"empty content needs two newlines", "request", "<request>\n\n</request>", ""},
        {"tag that is no expression", "re(quest", "<re(quest>\nx\n</re(quest>", std::nullopt},
        {"non-ASCII content", "explanation", "<explanation>\nÜber 42 €\n</explanation>", "Über 42 €"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extractTaggedBlock(c.tag, c.text), c.expected) << c.name;
}

TEST(ReplyText, Explanation) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    // The first row depends on the shortest match: a greedy one would run on to the last closing
    // tag and return both sections with the tags between them.
    const Case cases[] = {
        {"first of two", "<explanation>\nfirst\n</explanation>\n<explanation>\nsecond\n</explanation>",
         "first"},
        {"spans lines", "x\n<explanation>\nline 1\nline 2\n</explanation>\n```js\nclick(1)\n```",
         "line 1\nline 2"},
        {"one line", "<explanation>why</explanation>", std::nullopt},
        {"absent", "```js\nclick(1)\n```", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extractExplanation(c.text), c.expected) << c.name;
}

TEST(ReplyText, CodeBlocks) {
    struct Case {
        const char* name;
        std::string text;
        Lines expected;
    };
    // An empty block arises in two ways: two fences in a row collect nothing but are closed, while
    // the unclosed block of blank lines has collected newlines that are then trimmed away.
    // Trimming works on the whole block, so the newline between second() and third() stays.
    const Case cases[] = {
        {"language name, one line", "```javascript\nclick(\"Go\")\n```", {"click(\"Go\")"}},
        {"two fences in a row give one empty block", "```\n```", {""}},
        {"unclosed block counts", "```js\nopen(\"x\")", {"open(\"x\")"}},
        {"unclosed block of blank lines is kept empty", "```js\n\n", {""}},
        {"no fences", "just prose\nclick(1)", {}},
        {"two blocks in order, prose ignored",
         "a\n```js\nfirst()\n```\nb\n```\nsecond()\nthird()\n```\nc",
         {"first()", "second()\nthird()"}},
        {"indented fence is not a fence", "  ```js\nclick(1)\n  ```", {}},
        {"blank lines inside are trimmed at both ends", "```\n\n  x()\n\n```", {"x()"}},
        {"carriage returns stay on lines but are trimmed at the ends", "```js\r\nx()\r\n```\r\n", {"x()"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extractCodeBlocks(c.text), c.expected) << c.name;
}

TEST(ReplyText, StripCodeBlocks) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // In the first row the empty line after the block is dropped because the last kept line is
    // also empty. A single empty line at the start stays, as nothing was kept before it. Without a
    // closing fence, all lines after the opening one are lost.
    const Case cases[] = {
        {"empty line after a block follows an empty output line", "x\n\n\n```\ny\n```\n\nz", "x\n\nz"},
        {"no block", "a\nb", "a\nb"},
        {"empty first line goes out", "\na", "\na"},
        {"runs of empty lines become one", "a\n\n\n\nb", "a\n\nb"},
        {"unclosed block drops the rest", "a\n```js\nb\nc", "a"},
        {"only a block", "```js\nclick(1)\n```", ""},
        {"empty text", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stripCodeBlocks(c.text), c.expected) << c.name;
}

TEST(ReplyText, LinesContainingAny) {
    struct Case {
        const char* name;
        Lines lines;
        Lines substrings;
        Lines expected;
    };
    // "a b" contains both substrings and still appears once. An empty substring is found in any
    // line, even an empty one, whereas an empty list of substrings matches nothing.
    const Case cases[] = {
        {"order kept, no line twice", {"a b", "c", "b a"}, {"a", "b"}, {"a b", "b a"}},
        {"case matters", {"Click(1)", "click(1)"}, {"click("}, {"click(1)"}},
        {"no substrings", {"a"}, {}, {}},
        {"empty substring matches every line", {"a", ""}, {""}, {"a", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linesContainingAny(c.lines, c.substrings), c.expected) << c.name;
}

TEST(ReplyText, ActionChecks) {
    struct Case {
        const char* name;
        std::string code;
        bool lacksPlanner;
        bool lacksSystem1;
    };
    // The flags say that an action is lacking, so false means a call was found. The calls only one
    // list knows, such as getElements for system 1 or pageContent for the planner, give the rows
    // where the two answers differ.
    const Case cases[] = {
        {"empty text", "", true, true},
        {"click with an argument", "click(\"Go\")", false, false},
        {"capitalised Click", "Click(\"Go\")", true, true},
        {"asyncSubtask without parenthesis", "const t = asyncSubtask", false, true},
        {"getElements is system 1 only", "getElements()", true, false},
        {"showhtml is system 1 only", "showhtml()", true, false},
        {"pageContent is planner only", "console.log(pageContent())", false, true},
        {"summarize and workingMemory are planner only", "summarize(x); workingMemory(y)", false, true},
        {"action on a later line", "const a = 1;\nopen(\"https://example.test\")", false, false},
        {"prose only", "Nothing to do here.", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codeLacksPlannerAction(c.code), c.lacksPlanner) << c.name;
        EXPECT_EQ(codeLacksSystem1Action(c.code), c.lacksSystem1) << c.name;
    }
}

TEST(ReplyText, LinesAreCutAtEveryNewline) {
    // There is one more line than there are newlines, so the result is never an empty list. The
    // carriage return stays at the end of "a\r".
    EXPECT_EQ(splitReplyLines(""), Lines{""});
    EXPECT_EQ(splitReplyLines("a\n"), (Lines{"a", ""}));
    EXPECT_EQ(splitReplyLines("a\r\n\nb"), (Lines{"a\r", "", "b"}));
}

} // namespace
} // namespace kv::app
