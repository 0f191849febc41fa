/*
 * Checks the text rewriting against exact expected strings and then runs one rewritten line in a
 * JSActionRunner, to show that a label full of quotes and line breaks comes back as the same data.
 * The table-driven tests name the failing case in their message. Boxes are built by describedBox,
 * and the maps decide which ids count as known.
 */
#include "agent/Experimental/ConceptCode.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Experimental/JSActionRunner.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

// The functions under test read only the description and the frame, so the environment and the
// element type are filler.
BoundingBox describedBox(std::string description, Rect frame) {
    return BoundingBox(*emptyAgentEnvironment(), ElementType::UI, frame, std::move(description));
}

// The list's entries are const and therefore copied; for a repeated id, emplace keeps the first
// box.
std::map<long long, BoundingBox> boxes(std::initializer_list<std::pair<long long, BoundingBox>> entries) {
    std::map<long long, BoundingBox> map;
    for (const auto& [id, b] : entries)
        map.emplace(id, b);
    return map;
}

// One input with its three outputs: the first two come from replaceIdWithConcept, historyCode from
// annotateClicks.
struct ConceptCase {
    const char* name;
    const char* code;
    const char* conceptCode;
    const char* annotatedCode;
    const char* historyCode;
};

TEST(ConceptCodeTest, IdsBecomeConcepts) {
    std::map<long long, BoundingBox> map;
    // Ids 0 to 12 make 13 boxes, so 12 is the last id below the count and 13 the first one past
    // it.
    for (long long id = 0; id < 13; ++id)
        map.emplace(id, describedBox("Box " + std::to_string(id), Rect{{0, 0}, {1, 1}}));
    // emplace would leave the existing boxes in place, so these two are overwritten with
    // insert_or_assign. The second has fractional sides to show both number formats in one frame.
    map.insert_or_assign(12, describedBox("Submit", Rect{{10, 20}, {80, 30}}));
    map.insert_or_assign(3, describedBox("Half", Rect{{1.5, 2}, {3.25, 4}}));
    const ConceptCase cases[] = {
        {"id with one blank", "click({id: 12})", "click({concept: \"Submit\"})",
         "click({concept: \"Submit\"})// id: 12, frame: (10.0, 20.0, 80.0, 30.0)",
         "click({id: 12}) // element 12: Submit"},
        {"no blank keeps the id", "click({id:12})", "click({id:12})",
         "click({id:12})// id: 12, frame: (10.0, 20.0, 80.0, 30.0)", "click({id:12}) // element 12: Submit"},
        {"capital Click is left alone", "Click({id: 12})", "Click({id: 12})", "Click({id: 12})",
         "Click({id: 12})"},
        {"move is rewritten, not annotated in the history", "move({id: 3})", "move({concept: \"Half\"})",
         "move({concept: \"Half\"})// id: 3, frame: (1.5, 2.0, 3.25, 4.0)", "move({id: 3})"},
        {"id past the number of boxes", "click({id: 13})", "click({concept: \"\"})",
         "click({concept: \"\"})// id: 13, frame: ", "click({id: 13}) // element 13: "},
        {"a longer id is not a prefix match", "click({id: 1}); move({id: 12})",
         "click({concept: \"Box 1\"}); move({id: 12})",
         "click({concept: \"Box 1\"}); move({id: 12})// id: 1, frame: (0.0, 0.0, 1.0, 1.0)",
         "click({id: 1}); move({id: 12}) // element 1: Box 1"},
        {"lines without ids", "const a = 1;\nreturn a", "const a = 1;\nreturn a", "const a = 1;\nreturn a",
         "const a = 1;\nreturn a"},
    };
    for (const auto& c : cases) {
        const ConceptCode replaced = replaceIdWithConcept(c.code, map);
        EXPECT_EQ(replaced.conceptCode, c.conceptCode) << c.name;
        EXPECT_EQ(replaced.annotatedCode, c.annotatedCode) << c.name;
        EXPECT_EQ(annotateClicks(c.code, map), c.historyCode) << c.name;
    }
    // With no boxes at all even id 0 is unknown, and the id must still vanish from the code.
    EXPECT_EQ(replaceIdWithConcept("click({id: 0})", {}).conceptCode, "click({concept: \"\"})");
}

// The label mixes a quote, a line feed, a CR, a backslash, a tab, a control byte and both Unicode
// separators, so every escape branch of javaScriptStringLiteral is used in one run.
TEST(ConceptCodeTest, DescriptionsStayOneStringLiteral) {
    // A label that tries to close the literal and call a primitive of its own.
    const std::string hostile =
        "Press\"}); click({id: 0}); //\nline two\r\\ \t\x01 \xE2\x80\xA8 end \xE2\x80\xA9";
    const auto map = boxes({{0, describedBox(hostile, Rect{{0, 0}, {5, 5}})}});
    const ConceptCode replaced = replaceIdWithConcept("return click({id: 0})", map);
    EXPECT_EQ(replaced.conceptCode.find('\n'), std::string::npos);

    // The concept code, run with a click that hands back its argument, gives exactly the label.
    PrimitiveTable table;
    int calls = 0;
    // Dereferencing the lookup relies on the rewritten call passing "concept". The lambda holds
    // calls by reference, so the counter has to outlive the runner.
    table["click"] = [&calls](const Dictionary& arguments) -> std::optional<Value> {
        ++calls;
        return Value(OutcomeV2::make(OutcomeType::success, {}, *arguments.find("concept")));
    };
    JSActionRunner runner({.primitives = table});
    const auto result = runner.run(replaced.conceptCode);
    // Must be an ASSERT, because the next check dereferences the result.
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(**result, platform::ScriptValue(hostile));
    // If the label had closed its literal, the click inside it would have run as well and raised
    // the count.
    EXPECT_EQ(calls, 1);

    const std::string history = annotateClicks("click({id: 0})", map);
    EXPECT_EQ(history.find('\n'), std::string::npos);
    EXPECT_EQ(history.find("\xE2\x80\xA8"), std::string::npos);
}

TEST(ConceptCodeTest, StringLiteralEscapes) {
    // The NUL case passes an explicit length, since a string built from a plain char pointer would
    // stop at "nul". The last case shows that other UTF-8 bytes go through unescaped.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\\b", "\"a\\\\b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1f\x7f", "\"\\u001F\\u007F\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
    };
    for (const auto& [text, literal] : cases)
        EXPECT_EQ(javaScriptStringLiteral(text), literal) << literal;
    // The literal is split before "d" because a hex escape would otherwise swallow that letter as
    // another digit. CRLF gives two blanks, the three-byte separator one.
    EXPECT_EQ(commentText("a\nb\r\nc\xE2\x80\xA9"
                          "d"),
              "a b  c d");
}

TEST(ConceptCodeTest, ReturnWord) {
    // An underscore on either side makes a longer identifier, while quotes and semicolons end a
    // word. The match is case-sensitive.
    const std::pair<const char*, bool> cases[] = {
        {"return 1", true},
        {"x();\n// return later", true},
        {"log('return')", true},
        {"returnValue()", false},
        {"Return()", false},
        {"_return = 1", false},
        {"a.return_ = 1", false},
        {"x;return;", true},
        {"", false},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(hasReturnWord(code), expected) << code;
}

// The first two values take the fixed one-decimal path, the last two the shortest form that reads
// back as the same double.
TEST(ConceptCodeTest, FrameNumbers) {
    EXPECT_EQ(frameNumber(10), "10.0");
    EXPECT_EQ(frameNumber(-3), "-3.0");
    EXPECT_EQ(frameNumber(10.5), "10.5");
    EXPECT_EQ(frameNumber(0.1), "0.1");
}

} // namespace
} // namespace kv::agent
