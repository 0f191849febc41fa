// Annotating planned code with the elements it clicks, the record rule of planning errors and the
// small id-map reads.

#include "app/agents/orvane/ElementIDMap.h"
#include "app/agents/orvane/OrvaneErrorHandler.h"

#include "app/services/Logger.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// The default frame yields the tail "frame: (10.0, 20.0, 30.0, 40.0)" that the expected texts
// repeat, and the default type adds no suffix to it.
BrowserBoundingBox box(std::string description, ElementType type = ElementType::UIElement,
                       platform::Rect frame = {10, 20, 30, 40}) {
    return BrowserBoundingBox(type, frame, std::move(description));
}

// Runs each code text against one shared map with the ids 3, 5, 8 and 12. Every other number in
// the cases, such as 13 or 99, has to stay as it was written.
TEST(ElementIDMap, SubstitutesOnlyTheLookedUpIdOfClickLines) {
    ElementIDMap ids;
    ids.insert_or_assign(3, box("Go"));
    ids.insert_or_assign(12, box("Search", ElementType::HTML));
    // Holds a quote, a line break and the line separator U+2028, each of which must come out as an
    // escape. The frame mixes whole and fractional numbers, so 2 becomes "2.0" while 4.25 keeps
    // both decimals.
    ids.insert_or_assign(5, box("say \"hi\"\nthen\u2028run", ElementType::Vision, {1.5, 2, 3, 4.25}));
    // Begins with a quote and a closing parenthesis, which would end the click call and start
    // another if written unescaped. The expected line keeps all of it inside one literal.
    ids.insert_or_assign(8, box("\"); open(\"http://evil.test\"); (\""));
    struct Case {
        const char* name;
        std::string code;
        std::string expected;
    } cases[] = {
        {"digits elsewhere on the line stay", "click(3); click(13); wait(3)",
         "click(\"Go\"); click(13); wait(3)//id: 3, frame: (10.0, 20.0, 30.0, 40.0)"},
        {"non-UIElement type suffix after the comment", "await click(12)",
         "await click(\"Search\")//id: 12, frame: (10.0, 20.0, 30.0, 40.0)HTML"},
        {"type lines untouched", "type(3, \"hello\")", "type(3, \"hello\")"},
        {"missing id leaves the line", "click(99)", "click(99)"},
        {"no parenthesised number", "click(\"Go\")", "click(\"Go\")"},
        {"id too large for an int", "click(99999999999999999999)", "click(99999999999999999999)"},
        {"description escaped as a string literal", "click(5)",
         "click(\"say \\\"hi\\\"\\nthen\\u2028run\")//id: 5, frame: (1.5, 2.0, 3.0, 4.25)Vision"},
        {"page text cannot close the literal", "click(8)",
         "click(\"\\\"); open(\\\"http://evil.test\\\"); (\\\"\")//id: 8, frame: (10.0, 20.0, 30.0, 40.0)"},
        {"only click lines of several", "type(12, \"x\")\nclick(12)\n",
         "type(12, \"x\")\nclick(\"Search\")//id: 12, frame: (10.0, 20.0, 30.0, 40.0)HTML\n"},
    };
    for (const auto& c : cases) {
        ScopedLoggerCapture capture;
        EXPECT_EQ(substituteElementIDsInCode(c.code, ids), c.expected) << c.name;
    }
}

// Id 4 has no entry, so its line returns before the logging and only the line for id 3 is
// captured. The box is of type OCR, yet the expected text ends at the frame because the type name
// is added after the log call.
TEST(ElementIDMap, LogsTheModifiedLineOnlyWhenAnIdWasFound) {
    ElementIDMap ids;
    ids.insert_or_assign(3, box("Go", ElementType::OCR));
    ScopedLoggerCapture capture;
    substituteElementIDsInCode("click(4)\nclick(3)", ids);
    EXPECT_EQ(
        capture.texts(LogLevel::debug),
        std::vector<std::string>{"modded code is: click(\"Go\")//id: 3, frame: (10.0, 20.0, 30.0, 40.0)"});
}

TEST(ElementIDMap, FrameNumbersAlwaysShowAFraction) {
    // The whole numbers, zero and a negative one included, need the added ".0". 1e20 is whole too
    // but lies above the 1e16 limit, so it takes the exponent form.
    struct Case {
        double value;
        const char* expected;
    } cases[] = {{30, "30.0"}, {-2, "-2.0"}, {0, "0.0"}, {10.5, "10.5"}, {0.125, "0.125"}, {1e20, "1e+20"}};
    for (const auto& c : cases)
        EXPECT_EQ(frameNumberText(c.value), c.expected) << c.value;
}

TEST(ElementIDMap, SmallReads) {
    ElementIDMap ids;
    EXPECT_EQ(maxElementID(ids), std::nullopt);
    EXPECT_TRUE(elementDescriptions(ids).empty());
    // Id 7 goes in before id 2, so the expected order "a", "b" shows that the descriptions follow
    // the ids and not the order of insertion.
    ids.insert_or_assign(7, box("b"));
    ids.insert_or_assign(2, box("a"));
    EXPECT_EQ(maxElementID(ids), 7);
    EXPECT_EQ(elementDescriptions(ids), (std::vector<std::string>{"a", "b"}));

    EXPECT_FALSE(containsAnyOf("click(1)", {}));
    EXPECT_TRUE(containsAnyOf("x; click(1)", {"type(", "click("}));
    EXPECT_FALSE(containsAnyOf("console.log(1)", {"type(", "click("}));
}

// Covers the three outcomes of a merge: id 1 is only in the tree and stays, id 2 is in both and
// takes the mark, id 9 is only in the marks and is added.
TEST(ElementIDMap, MarksReplaceBoxesOfTheSameIdAndAddTheOthers) {
    ElementIDMap ids;
    ids.insert_or_assign(1, box("tree one"));
    ids.insert_or_assign(2, box("tree two"));
    ElementIDMap marks;
    marks.insert_or_assign(2, box("mark two", ElementType::HTML));
    marks.insert_or_assign(9, box("mark nine", ElementType::HTML));
    mergeElementIDs(ids, marks);
    EXPECT_EQ(elementDescriptions(ids), (std::vector<std::string>{"tree one", "mark two", "mark nine"}));
    // The type changes along with the description, so the whole box was replaced.
    EXPECT_EQ(ids.at(2).type, ElementType::HTML);
}

// In "a", "a", "b", "a" the count reaches 2, falls to 1 at "b" and is 1 again at the last "a",
// since an earlier streak is not resumed.
TEST(OrvaneErrorHandler, CountsTheSameTextInARowAndRestartsOnAnother) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::optional<std::string> error;
        int count;
    } cases[] = {
        {"nothing recorded", {}, std::nullopt, 0},
        {"same text three times", {"a", "a", "a"}, "a", 3},
        {"alternating", {"a", "b", "a", "b"}, "b", 1},
        {"a different text in between", {"a", "a", "b", "a"}, "a", 1},
    };
    for (const auto& c : cases) {
        // Each case needs its own handler, because the text and the count carry over from one
        // record call to the next.
        OrvaneErrorHandler handler;
        for (const auto& text : c.texts)
            handler.record(text);
        EXPECT_EQ(handler.error(), c.error) << c.name;
        EXPECT_EQ(handler.count(), c.count) << c.name;
    }
}

// The static record works on an error and a count owned by the caller, so the same rule can be
// applied without a handler object.
TEST(OrvaneErrorHandler, TheRuleServesHandlersWithMoreFields) {
    std::optional<std::string> error;
    int count = 0;
    OrvaneErrorHandler::record(error, count, "x");
    OrvaneErrorHandler::record(error, count, "x");
    EXPECT_EQ(error, "x");
    EXPECT_EQ(count, 2);
}

} // namespace
} // namespace kv::app
