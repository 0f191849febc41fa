/*
 * Checks edit distance, attribute name matching and the element and table cell primitives against
 * a fake table. Most tests run a table of cases: each case supplies the arguments, the primitive
 * runs in the fake's environment, and the outcome's result, value and last message are compared.
 * The column test also needs an element filter, which is provided here by a small geometric one.
 * Fatal assertions guard the optionals that are dereferenced right after them, while the others
 * let the remaining cases run.
 */
#include "agent/ActionSpace/Primitives/AttributePrimitives.h"
#include "agent/ActionSpace/Primitives/CellPrimitives.h"
#include "agent/ActionSpace/Primitives/tests/FakeTable.h"
#include "agent/ActionSpace/Primitives/tests/TestController.h"
#include "agent/Core/ReturnValueText.h"
#include "agent/Utilities/EditDistance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using test::FakeTable;
using test::outcomeOf;
using ::testing::ElementsAre;

// Flattens a list value for comparison. A value that is no list gives an empty vector, just as an
// empty list does, so an expected {} does not tell the two apart; an item that is no text shows up
// as a visible marker.
std::vector<std::string> texts(const Value& value) {
    std::vector<std::string> out;
    if (const List* list = value.list())
        for (const auto& item : *list)
            out.push_back(item.string() ? *item.string() : "<not text>");
    return out;
}

// The byte \xff is not valid UTF-8 and still counts as one character, hence distance 1 from "a".
// The two spellings of an accented e differ by one substitution: clusters are compared by their
// code points without normalisation, so they are not equal, but neither do they cost two edits.
TEST(EditDistanceTest, Table) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {"", "abc", 3}, {"abc", "", 3}, {"kitten", "sitting", 3}, {"AXVaule", "AXValue", 2},
        {"é", "e", 1},  {"éé", "é", 1}, {"same", "same", 0},      {"\xff", "a", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(levenshteinDistance(c.a, c.b), c.expected) << c.a << " / " << c.b;
    // Characters are what a reader sees: a combining accent or a skin tone is part of its letter.
    EXPECT_EQ(levenshteinDistance("e\u0301", "\u00e9"), 1u);
    EXPECT_EQ(levenshteinDistance("e\u0301x", "e\u0301"), 1u);
    EXPECT_EQ(levenshteinDistance("\U0001F44D\U0001F3FD", "\U0001F44D"), 1u);
    // Four code points form two clusters here: e with its accent, and the thumb with its skin
    // tone.
    EXPECT_EQ(characterCount("e\u0301\U0001F44D\U0001F3FD"), 2u);
    // The invalid byte sends the whole text down the code point path, where "a" and the lone byte
    // make two.
    EXPECT_EQ(characterCount("a\xff"), 2u);
}

// The threshold bounds edits relative to length. "vaule" forms AXVaule, which is 2 edits from
// AXValue over 7 characters, about 0.29: refused at 0.2, accepted at 0.3. Likewise 2 over 9 is
// about 0.22, so "AXValue" itself needs 0.25. Letter case does not count against a name, and
// rowIndex and columnIndex map to the range attributes although their names are further away.
TEST(ResolveAttributeNameTest, Table) {
    struct Case {
        const char* name;
        double threshold;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"value", 0.2, "AXValue"},
        {"roleDescription", 0.2, "AXRoleDescription"},
        {"Title", 0.2, "AXTitle"},
        {"frame", 0.2, "AXFrame"},
        {"url", 0.2, "AXURL"},
        {"URL", 0.2, "AXURL"},
        {"rowIndex", 0.2, "AXRowIndexRange"},
        {"COLUMNINDEX", 0.2, "AXColumnIndexRange"},
        {"overallDescription", 1.0, std::nullopt},
        {"vaule", 0.2, std::nullopt},
        {"vaule", 0.3, "AXValue"},
        {"AXValue", 0.2, std::nullopt}, // forms AXAXValue: 2 edits over 9 characters
        {"AXValue", 0.25, "AXValue"},
        {"nonsense words", 0.2, std::nullopt},
    };
    for (const auto& c : cases) {
        auto resolved = resolveAttributeName(c.name, c.threshold);
        // Both sides are held as optional text, so a name that resolves to nothing compares equal
        // to nullopt instead of needing its own branch.
        std::optional<std::string> got;
        if (resolved)
            got = std::string(toAX(*resolved));
        EXPECT_EQ(got, c.expected) << c.name << " at " << c.threshold;
    }
}

// The result has one line per element, in request order, with the readable attributes joined by
// the separator. An attribute that cannot be read adds neither text nor separator, as with the
// title of "note", and an element with nothing readable still keeps its empty line, so lines and
// elements stay aligned. The special name columnIndex gives the plain number 1 for B1, while
// AXColumnIndexRange gives the whole range as text.
TEST(GetAttributesOfElementsTest, LinesPerElement) {
    FakeTable t;
    // The descriptions are taken from the fake itself, so the expected lines follow its data. The
    // check below rejects an empty description for "name", with which the joined line would prove
    // little.
    const std::string nameDescription = t.at("name").overallDescription();
    const std::string noteDescription = t.at("note").overallDescription();
    ASSERT_FALSE(nameDescription.empty());
    struct Case {
        const char* name;
        Dictionary args;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"values",
         {{"elements", t.elements({"name", "note"})}, {"attributes", Value(List::strings({"value"}))}},
         {"alice", "x"}},
        {"elems alias",
         {{"elems", t.elements({"name"})}, {"attributes", Value(List::strings({"value"}))}},
         {"alice"}},
        {"frame",
         {{"elements", t.elements({"name", "note"})}, {"attributes", Value(List::strings({"frame"}))}},
         {"10.0,20.0,300.0,40.0", "10.0,70.5,300.0,40.0"}},
        {"Booleans as words",
         {{"elements", t.elements({"name", "note"})}, {"attributes", Value(List::strings({"enabled"}))}},
         {"true", "false"}},
        {"overall description and title",
         {{"elements", t.elements({"name", "note"})},
          {"attributes", Value(List::strings({"overallDescription", "title"}))},
          {"separator", Value(" | ")}},
         {nameDescription + " | Name", noteDescription}},
        {"misspelt name dropped at the default threshold",
         {{"elements", t.elements({"name"})}, {"attributes", Value(List::strings({"vaule"}))}},
         {""}},
        {"misspelt name kept at 0.3",
         {{"elements", t.elements({"name"})},
          {"attributes", Value(List::strings({"vaule"}))},
          {"attributeNameThreshold", Value(0.3)}},
         {"alice"}},
        {"special indices apply to every element",
         {{"elements", t.elements({"A1", "B1"})},
          {"attributes", Value(List::strings({"rowIndex", "columnIndex"}))},
          {"separator", Value(",")}},
         {"0,0", "0,1"}},
        {"index ranges without the special names",
         {{"elements", t.elements({"B1"})},
          {"attributes", Value(List::strings({"AXColumnIndexRange"}))},
          {"attributeNameThreshold", Value(0.5)}},
         {"CFRange(location: 1, length: 1)"}},
        {"unreadable attributes leave an empty line",
         {{"elements", t.elements({"B2"})}, {"attributes", Value(List::strings({"value", "title"}))}},
         {""}},
        {"empty element list",
         {{"elements", t.elements({})}, {"attributes", Value(List::strings({"value"}))}},
         {}},
    };
    for (const auto& c : cases) {
        auto outcome = outcomeOf(getAttributesOfElementsPrimitive(c.args, t.env));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->result(), OutcomeType::success) << c.name;
        EXPECT_EQ(texts(outcome->returnValue()), c.lines) << c.name;
        EXPECT_EQ(outcome->returnValueType(), "[String]");
        // Only the last message is compared; earlier ones may vary between cases.
        EXPECT_EQ(outcome->messages().back(), "success: GetAttributes of Elements");
    }
}

// This primitive returns a bare list, so the result is read through list() and not through
// outcomeOf as in the neighbouring tests.
TEST(GetStructuredDescriptionTest, OneTextPerElement) {
    FakeTable t;
    auto empty = getStructuredDescriptionPrimitive({{"fromElements", t.elements({})}}, t.env);
    ASSERT_TRUE(empty && empty->list());
    EXPECT_TRUE(empty->list()->empty()) << "an empty list, not an outcome";
    auto two = getStructuredDescriptionPrimitive({{"fromElements", t.elements({"row1", "name"})}}, t.env);
    ASSERT_TRUE(two && two->list());
    auto lines = texts(*two);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Age"), std::string::npos) << lines[0];
    // A line break followed by four spaces shows that a child was written one level below its
    // parent.
    EXPECT_NE(lines[0].find("\n    "), std::string::npos) << "children are indented: " << lines[0];
    EXPECT_NE(lines[1].find("alice"), std::string::npos) << lines[1];
}

// The children of a row are ordered by centre x and those of a column by centre y, with a child
// that has no frame put last. When both arguments are given the row decides: row2 yields its cells
// and the table is ignored. A missing or wrongly typed argument gives no value, which differs from
// an empty list.
TEST(GetCellsTest, ChildrenByCentre) {
    FakeTable t;
    struct Case {
        const char* name;
        Dictionary args;
        std::optional<std::vector<std::string>> ids;
    };
    const std::vector<Case> cases = {
        {"row by x, frameless last",
         {{"row", t.element("row1")}},
         std::vector<std::string>{"A1", "B1", "nf"}},
        {"row wins over column",
         {{"row", t.element("row2")}, {"column", t.element("table")}},
         std::vector<std::string>{"A2", "B2"}},
        {"column by y", {{"column", t.element("table")}}, std::vector<std::string>{"row1", "row2"}},
        {"neither", {}, std::nullopt},
        {"a list is not a row", {{"row", t.elements({"row1"})}}, std::nullopt},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        auto cells = getCellsPrimitive(c.args, t.env);
        ::testing::internal::GetCapturedStdout();
        // The output capture has already ended here. A failing ASSERT returns from the test at
        // once, and a capture still open would then disturb the next one.
        ASSERT_EQ(cells.has_value(), c.ids.has_value()) << c.name;
        if (cells)
            EXPECT_EQ(t.ids(*cells), *c.ids) << c.name;
    }
}

// Value and label are looked up separately, so a cell can have one without the other: B2 and
// "deep" have labels but give an empty text as value. An argument that is no element, or none at
// all, gives no value instead of that empty text.
TEST(GetCellValueTest, BoundedBreadthFirstWalk) {
    FakeTable t;
    struct Case {
        const char* cell;
        const char* value;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"A1", "Name", "A1"}, {"B1", "Age", "B1"}, {"A2", "Ann", "A2"},
        {"B2", "", "B2"},     {"deep", "", "Z9"}, // the value lies beyond the first 50 elements
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        auto value = getCellValuePrimitive({{"cell", t.element(c.cell)}}, t.env);
        auto label = getCellLabelPrimitive({{"cell", t.element(c.cell)}}, t.env);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(value && value->string()) << c.cell;
        EXPECT_EQ(*value->string(), c.value) << c.cell;
        EXPECT_EQ(*label->string(), c.label) << c.cell;
    }
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(getCellValuePrimitive({{"cell", Value("A1")}}, t.env).has_value());
    EXPECT_FALSE(getCellLabelPrimitive({}, t.env).has_value());
    ::testing::internal::GetCapturedStdout();
}

// The result has three levels: success when every requested value is found, incomplete when some
// are, failure when none is. A value asked for twice yields its label once, so the number of
// labels must not be compared with the number of requests. An empty request finds nothing and
// therefore fails. The missing values are quoted in the message with inner quotes escaped.
TEST(GetCellIndicesTest, LabelsOfCellsHoldingValues) {
    FakeTable t;
    struct Case {
        const char* name;
        std::vector<std::string> values;
        OutcomeType result;
        std::vector<std::string> labels;
        std::string lastMessage;
    };
    const std::vector<Case> cases = {
        {"all found", {"Age", "Ann"}, OutcomeType::success, {"B1", "A2"}, "All headers found"},
        {"one missing",
         {"Name", "Zed"},
         OutcomeType::incomplete,
         {"A1"},
         "cells [\"Zed\"] not found, perhaps they are out of sight"},
        {"asked twice, found once", {"Ann", "Ann"}, OutcomeType::success, {"A2"}, "All headers found"},
        {"none found",
         {"Q\"x"},
         OutcomeType::failure,
         {},
         "cells [\"Q\\\"x\"] not found, perhaps they are out of sight"},
        {"empty request", {}, OutcomeType::failure, {}, "cells [] not found, perhaps they are out of sight"},
    };
    for (const auto& c : cases) {
        auto outcome =
            outcomeOf(getCellIndicesPrimitive({{"cellValues", Value(List::strings(c.values))}}, t.env));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(texts(outcome->returnValue()), c.labels) << c.name;
        EXPECT_EQ(outcome->returnValueType(), "[String]");
        EXPECT_EQ(outcome->messages().back(), c.lastMessage) << c.name;
    }
    // A single text is not accepted as a list of one; the primitive then gives no value rather
    // than a failure outcome.
    EXPECT_FALSE(getCellIndicesPrimitive({{"cellValues", Value("Age")}}, t.env).has_value());

    // Clearing the front entry changes the shared fake, so this step has to follow the cases
    // above. The primitive now reports a failure outcome with exactly one message.
    t.desktop->front.reset();
    auto noWindow =
        outcomeOf(getCellIndicesPrimitive({{"cellValues", Value(List::strings({"Age"}))}}, t.env));
    EXPECT_EQ(noWindow->result(), OutcomeType::failure);
    EXPECT_THAT(noWindow->messages(), ElementsAre("Unable to get Elements, check if accessibility is on"));
}

// The filter stands in for the foreground primitives' one: same column = same centre x, below =
// larger centre y.
std::optional<Value> fakeFilter(const FakeTable& t, const Dictionary& args) {
    // The anchor and the elements arrive as references inside values; the fake's registry turns
    // them back into handles whose frames can be read.
    auto anchor = t.known.resolve(*args.find("anchorElement")->get<ElementPtr>());
    const std::string relation = *args.find("spatialRelation")->string();
    std::vector<UIElement> kept;
    for (const auto& item : *args.find("elements")->list()) {
        auto e = *t.known.resolve(*item.get<ElementPtr>());
        auto f = e.frame();
        auto a = anchor->frame();
        // Without both frames there is no position to compare, so the element is left out.
        if (!f || !a)
            continue;
        // Centres are compared exactly, which needs the fake's cells of one column to share the
        // same centre x. "below" is strict, so the anchor is not below itself, and an unknown
        // relation keeps nothing.
        if ((relation == "sameColumn" && f->midX() == a->midX()) ||
            (relation == "below" && f->midY() > a->midY()))
            kept.push_back(e);
    }
    // The kept elements are wrapped in an outcome because that is the shape filterElements is
    // declared to return.
    return Value(OutcomeV2::make(OutcomeType::success, {}, elementListValue(kept), "[UIElement]"));
}

// A given index takes precedence over the header: A1 with header "Age" returns A2, from the column
// of A1. An empty index still counts as given, so it fails with "no anchor found", whereas a
// header of the wrong type is treated like a missing one. Column B succeeds with no entries, since
// its only cell below the header is empty.
TEST(GetTableColumnTest, CellsBelowTheHeader) {
    FakeTable t;
    // The lambda refers to the fake that also owns the environment storing it, so it must not be
    // used after t is gone.
    t.env.filterElements = [&t](const Dictionary& args) { return fakeFilter(t, args); };
    struct Case {
        const char* name;
        Dictionary args;
        OutcomeType result;
        std::vector<std::string> labels;
        std::string lastMessage;
    };
    const std::vector<Case> cases = {
        {"by header value",
         {{"header", Value("Name")}},
         OutcomeType::success,
         {"A2"},
         "successfully retrieve column information"},
        {"by index",
         {{"index", Value("A1")}, {"header", Value("Age")}},
         OutcomeType::success,
         {"A2"},
         "successfully retrieve column information"},
        {"empty cells left out",
         {{"index", Value("B1")}},
         OutcomeType::success,
         {},
         "successfully retrieve column information"},
        {"neither", {}, OutcomeType::failure, {}, "Either index or header string needs to be given"},
        {"empty index, no header", {{"index", Value("")}}, OutcomeType::failure, {}, "no anchor found"},
        {"unknown index",
         {{"index", Value("C7")}},
         OutcomeType::failure,
         {},
         "unable to find header with index C7"},
        {"unknown header", {{"header", Value("Salary")}}, OutcomeType::failure, {}, "unable to find index"},
        {"wrong-typed header",
         {{"header", Value(3)}},
         OutcomeType::failure,
         {},
         "Either index or header string needs to be given"},
    };
    for (const auto& c : cases) {
        auto outcome = outcomeOf(getTableColumnPrimitive(c.args, t.env));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(outcome->returnValueType(), "dict") << c.name;
        std::vector<std::string> labels;
        const Value returned = outcome->returnValue(); // keeps the dictionary alive during the loop
        // The returned dictionary is keyed by cell label. std::get throws if a key is not a text,
        // which fails the test.
        for (const auto& [key, value] : *returned.dictionary())
            labels.push_back(std::get<std::string>(key));
        EXPECT_EQ(labels, c.labels) << c.name;
        EXPECT_EQ(outcome->messages().back(), c.lastMessage) << c.name;
    }
    // With no filter set, finding the header is not enough, and the primitive has to report this
    // instead of calling an empty function.
    t.env.filterElements = nullptr;
    auto unfiltered = outcomeOf(getTableColumnPrimitive({{"header", Value("Name")}}, t.env));
    EXPECT_EQ(unfiltered->messages().back(), "unable to filter");
}

} // namespace
} // namespace kv::agent
