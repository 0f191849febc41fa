/*
 * Runs the reply extractors over tables of small replies and then over replies of megabytes. Each
 * table pairs an input with the exact expected result and has a loop that prints the row's name on
 * failure. The rows mostly probe the borders: missing or misplaced fences, line breaks that are
 * absent or shared, and empty content as opposed to no match. The last test repeats the calls on
 * long input and also sends a large graph through parseDag.
 */
#include "agent/Experimental/AsyncHelper.h"

#include "agent/Experimental/Dag.h"
#include "llm/Log.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using Blocks = std::vector<std::string>;

// In the row with two buffers the result ends in "one\n": the cut falls right at the second
// marker, so the line break before it stays.
TEST(AsyncHelperTest, OmitAccessibilityTreeKeepsTheFirstTextBuffer) {
    struct Case {
        const char* name;
        std::string message;
        std::string expected;
    } cases[] = {
        {"no buffer", "tree: button Save", "tree: button Save"},
        {"one buffer", "tree: button Save\nText Buffer = hello",
         "Accessibility tree: (omitted)\nText Buffer = hello"},
        {"second buffer dropped", "tree\nText Buffer = one\nText Buffer = two",
         "Accessibility tree: (omitted)\nText Buffer = one\n"},
        {"empty buffer", "Text Buffer = ", "Accessibility tree: (omitted)\nText Buffer = "},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AsyncHelper::omitAccessibilityTree(c.message), c.expected) << c.name;
}

// An expected "" means that a block was found and is empty, std::nullopt that none was found. The
// empty reply counts as a block with empty code, while "```\n```" gives none, because the opening
// and the closing fence each need a line break of their own.
TEST(AsyncHelperTest, ExtractFirstCodeBlock) {
    struct Case {
        const char* name;
        std::string reply;
        std::optional<std::string> expected;
    } cases[] = {
        {"no fence: the whole reply", "Click(id: 3)\nDone()", "Click(id: 3)\nDone()"},
        {"a block with its language", "Next:\n```Swift\nClick(id: 24)\nDone()\n```\nThat is all.",
         "Click(id: 24)\nDone()"},
        {"a block never closed", "```swift\nClick(id: 1)\nWait(waitTime: 2)",
         "Click(id: 1)\nWait(waitTime: 2)"},
        {"closing fence on the code line", "```Swift\nWait(waitTime: 5)```", std::nullopt},
        {"opening fence without a line break", "```Wait()``` and ```", std::nullopt},
        {"the first of two blocks", "```\nfirst()\n```\n```\nsecond()\n```", "first()"},
        {"an empty block", "```\n\n```", ""},
        {"fence and close with nothing between", "```\n```", std::nullopt},
        {"four backticks open", "````\nx\n```", "x"},
        {"a closing fence inside a line is no close", "```\na ``` b\n```", "a ``` b"},
        {"empty reply", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AsyncHelper::extractFirstCodeBlock(c.reply), c.expected) << c.name;
}

// Here {""} is one empty block and {} is no block. In the row "fence must begin the line" the
// first line does not count as a fence, so the last line opens a block that collects nothing, and
// the result is {}.
TEST(AsyncHelperTest, ExtractCodeBlocks) {
    struct Case {
        const char* name;
        std::string reply;
        Blocks expected;
    } cases[] = {
        {"two blocks",
         "a\n```swift\nfirst()\n```\nb\n```js\nsecond()\nthird()\n```\n",
         {"first()", "second()\nthird()"}},
        {"last block not closed", "```\none()\n```\n```\ntwo()\n", {"one()", "two()"}},
        {"contents trimmed", "```\n\n   x()  \n\n```", {"x()"}},
        {"an empty closed block counts", "```\n```", {""}},
        {"an empty open block does not", "```", {}},
        {"fence must begin the line", "text ```\nx\n```", {}},
        {"no fences", "just text", {}},
        {"fence lines with text after them", "```swift code\nx\n``` end", {"x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extractCodeBlocks(c.reply), c.expected) << c.name;
}

// The last row guards the literal reading of the tag. Taken as a pattern, the dot in "a.c" would
// also match "<abc>" and give "x" in place of "y".
TEST(AsyncHelperTest, ExtractTaggedBlock) {
    struct Case {
        const char* name;
        std::string tag;
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        {"a block", "explanation", "x<explanation>\nwhy\nbecause\n</explanation>y", "why\nbecause"},
        {"the first of two", "code", "<code>\n1\n</code><code>\n2\n</code>", "1"},
        {"tag without line breaks", "code", "<code>1</code>", std::nullopt},
        {"empty content needs two line breaks", "code", "<code>\n\n</code>", ""},
        {"one line break is not enough", "code", "<code>\n</code>", std::nullopt},
        {"no closing tag", "code", "<code>\nx\n", std::nullopt},
        {"another tag", "code", "<json>\nx\n</json>", std::nullopt},
        {"the tag is literal", "a.c", "<abc>\nx\n</abc><a.c>\ny\n</a.c>", "y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extractTaggedBlock(c.tag, c.text), c.expected) << c.name;
}

// A long legitimate reply is read whole by every extractor (no search that gives up half-way).
TEST(AsyncHelperTest, TwoMegabyteReplyThroughEveryExtractor) {
    const std::string code(2 * 1024 * 1024, 'y');
    // Every position but the last two starts a run of three backticks, yet there is no line break
    // in the text, so none of them can open a block.
    const std::string noise(2 * 1024 * 1024, '`');
    EXPECT_EQ(AsyncHelper::extractFirstCodeBlock("```swift\n" + code + "\n```"), code);
    // Without a fence the whole reply is the code, and two megabytes of it must come back
    // unchanged.
    EXPECT_EQ(AsyncHelper::extractFirstCodeBlock(code), code);
    EXPECT_EQ(AsyncHelper::extractFirstCodeBlock(noise), std::nullopt);
    EXPECT_EQ(extractCodeBlocks("```\n" + code + "\n```\n```\nz\n```"), (Blocks{code, "z"}));
    EXPECT_EQ(extractTaggedBlock("t", "<t>\n" + code + "\n</t>"), code);
    std::string opens;
    // Many openings and no closing is the costly input for a search that starts again at each
    // opening; extractTaggedBlock looks for the closing once.
    for (int i = 0; i < 200000; ++i)
        opens += "<t>\n";
    EXPECT_EQ(extractTaggedBlock("t", opens), std::nullopt);
    const std::string omitted = AsyncHelper::omitAccessibilityTree(code + "Text Buffer = " + code);
    // Comparing sizes is enough to show that the text before the marker went and the whole text
    // after it stayed.
    EXPECT_EQ(omitted.size(),
              std::string("Accessibility tree: (omitted)\nText Buffer = ").size() + code.size());

    std::string nodes;
    // Builds a comma-separated list of nodes. Each raw string ends at the first )" so the pieces
    // read {"name": "step and then ", "info": " with the number between them. A node has at least
    // 109 characters, which makes over two million in all.
    for (int i = 0; i < 20000; ++i)
        nodes += std::string(i ? "," : "") + R"({"name": "step )" + std::to_string(i) + R"(", "info": ")" +
                 std::string(80, 'i') + "\"}";
    // Has to be a named object: it lives to the end of the test and so covers parseDag, where a
    // temporary would be gone at the semicolon.
    llm::ScopedLogCapture quiet;
    const Dag dag = parseDag("<json>{\"nodes\": [" + nodes + "], \"edges\": []}</json>");
    // The full count shows that no node was lost on the way, neither at the start nor at the end
    // of the long text.
    EXPECT_EQ(dag.nodes.size(), 20000u);
}

} // namespace
} // namespace kv::agent
