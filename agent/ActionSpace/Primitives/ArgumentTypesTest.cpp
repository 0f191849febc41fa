// One table across the shared primitives: an argument of the wrong type counts as missing (no
// conversion), the primitive never crashes, and its outcome names the ignored key.

#include "agent/ActionSpace/Primitives/tests/FakeTable.h"
#include "agent/ActionSpace/Primitives/tests/TestController.h"
#include "agent/Core/ElementRef.h"
#include "platform/clipboard/fake/FakeClipboard.h"
#include "platform/core/fake/FakeClock.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using test::outcomeOf;
using ::testing::Contains;

// An element of another kind than the accessibility layer's (no handle behind it).
struct ForeignElement : ElementRef {
    // The text is of no interest to the test; what counts is an ElementRef that passes the type
    // check for elements but cannot be resolved to a UIElement.
    std::string description() const override { return "foreign"; }
};

// Each row calls one primitive through the table with an argument it cannot use. The note about
// the key may stand anywhere among the messages, but the primitive's own verdict must come last,
// so a primitive has to add its notes before its verdict.
TEST(ArgumentTypesTest, WrongTypeCountsAsMissingAndIsNamed) {
    test::FakeTable t;
    kv::test::TempDir folder;
    platform::FakeClock clock;
    t.env.clock = &clock;
    t.env.clipboard = std::make_shared<platform::FakeClipboard>();
    // The WriteToFile row gives the relative path w.txt and expects the file to be reported inside
    // this temporary folder.
    t.env.resultFolder = folder.path();
    // The controller is built from t.env, so the clock, clipboard and folder are set before this
    // point.
    auto controller = std::make_shared<test::TestController>(t.env);
    auto table = controller->primitives();

    struct Case {
        const char* primitive;
        Dictionary args;
        std::string note; // "" when the primitive returns no outcome
        // Expected last message. It is not always a refusal: when the ignored argument is
        // optional, the primitive carries on with its default and reports success.
        std::string message;
    };
    // A lone element is not accepted as a list of one, which makes this value the wrong type
    // wherever a list of elements is expected.
    const Value oneElement = t.element("name");
    const Value twoElements = t.elements({"name", "note"});
    // A valid attribute list, so that a row using it goes wrong only in the argument it means to
    // test.
    const Value attributes = Value(List::strings({"value"}));
    // A few rows show what counting as missing leads to. The text "3" as waitTime is not
    // converted, so Wait sees 0 and refuses; a Bool as unit still lets a waitTime of 2 run as 2 s.
    // WriteToFile without usable text still writes its file. The ForeignElement row is a proper
    // list of elements and fails only when resolved, hence its different note.
    const std::vector<Case> cases = {
        {"GetAttributesOfElements",
         {{"elements", oneElement}, {"attributes", attributes}},
         "argument {elements} is UIElement, not [UIElement]; it counts as missing",
         "no elements given, aborting"},
        {"GetAttributesOfElements",
         {{"elements", Value(List::strings({"name"}))}, {"attributes", attributes}},
         "argument {elements} is [String], not [UIElement]; it counts as missing",
         "no elements given, aborting"},
        {"GetAttributesOfElements",
         {{"elements", Value(List({Value(ElementPtr(std::make_shared<ForeignElement>()))}))},
          {"attributes", attributes}},
         "argument {elements} holds an element that cannot be read; it counts as missing",
         "no elements given, aborting"},
        {"GetAttributesOfElements",
         {{"elements", twoElements}, {"attributes", Value("value")}},
         "argument {attributes} is String, not [String]; it counts as missing",
         "no attributes given, aborting"},
        {"GetAttributesOfElements",
         {{"elements", twoElements}, {"attributes", attributes}, {"attributeNameThreshold", Value(1)}},
         "argument {attributeNameThreshold} is Int, not Double; it counts as missing",
         "success: GetAttributes of Elements"},
        {"GetAttributesOfElements",
         {{"elements", twoElements}, {"attributes", attributes}, {"separator", Value(List())}},
         "argument {separator} is [Any], not String; it counts as missing",
         "success: GetAttributes of Elements"},
        {"GetStructuredDescription",
         {{"fromElements", oneElement}},
         "argument {fromElements} is UIElement, not [UIElement]; it counts as missing",
         "GetStructuredDescription missing required argument {fromElements}."},
        {"GetJSONFromDict",
         {{"", Value("{}")}},
         "argument {} is String, not dictionary; it counts as missing",
         "GetJSONFromDict: incorrect argument [\"\": \"{}\"]"},
        {"SoftDictLookup",
         {{"dict", Value(List())}, {"query", Value("a")}},
         "argument {dict} is [Any], not dictionary; it counts as missing",
         "No dictionary provided from Arguments"},
        {"SoftDictLookup",
         {{"dict", Value(Dictionary{{"a", Value(1)}})}, {"query", Value(1)}},
         "argument {query} is Int, not String; it counts as missing",
         "No query provided from Arguments"},
        {"CopyToClipboard",
         {{"text", Value(12)}},
         "argument {text} is Int, not String; it counts as missing",
         "CopyToClipboard: required argument {text} not found."},
        {"Wait",
         {{"waitTime", Value("3")}},
         "argument {waitTime} is String, not Int; it counts as missing",
         "Invalid wait time: 0 s"},
        {"wait",
         {{"waitTime", Value(2)}, {"unit", Value(true)}},
         "argument {unit} is Bool, not String; it counts as missing",
         "completed wait for 2 s"},
        {"ReadFile",
         {{"path", Value(List::strings({"a.txt"}))}},
         "argument {path} is [String], not String; it counts as missing",
         "ReadFile: wrong arguments"},
        {"WriteToFile",
         {{"text", Value(5)}, {"path", Value("w.txt")}},
         "argument {text} is Int, not String; it counts as missing",
         "WriteToFile succeeded. Wrote text to new file at file://" + (folder.path() / "w.txt").string() +
             "."},
        {"GetTableColumn",
         {{"index", Value(1)}},
         "argument {index} is Int, not String; it counts as missing",
         "Either index or header string needs to be given"},
        // Bare-value primitives answer nothing.
        {"GetCells", {{"row", Value("row1")}}, "", ""},
        {"GetCellValue", {{"cell", twoElements}}, "", ""},
        {"GetCellLabel", {{"cell", Value(JsonNull{})}}, "", ""},
        {"GetCellIndices", {{"cellValues", Value("Age")}}, "", ""},
        {"GetDictFromJson", {{"jsonStr", Value(Dictionary())}}, "", ""},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        // The captured console text is dropped; only the returned value is checked here.
        auto result = table.at(c.primitive)(c.args);
        ::testing::internal::GetCapturedStdout();
        // An empty note marks primitives that return a bare value. They have no outcome to carry a
        // note, so the ignored argument shows only as nullopt.
        if (c.note.empty()) {
            EXPECT_FALSE(result.has_value()) << c.primitive;
            continue;
        }
        auto outcome = outcomeOf(result);
        ASSERT_TRUE(outcome) << c.primitive;
        auto messages = outcome->messages();
        // Looks for the note at any position, since a primitive may add other messages around it.
        EXPECT_THAT(messages, Contains(c.note)) << c.primitive;
        // The check above does not stop the test when it fails, so this one protects the call to
        // back(), which is undefined on an empty vector.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), c.message) << c.primitive;
    }
}

} // namespace
} // namespace kv::agent
