/*
 * Checks the element table, the rewrite of its numbers into descriptions, the detector that reads
 * an id out of a call, and the quoted name list. Most grounding cases share one JSON window on a
 * fake accessibility backend: listing it fills the agent's elements, and the rewrite then resolves
 * numbers against them, so a listing has to come before any rewrite. Table text is compared whole,
 * which makes row order and each tab count. Rewritten code is compared as text and also parsed
 * again, to show that it is still a single call.
 */
#include "agent/Experimental/GroundingAgent.h"

#include "agent/Experimental/IdArgumentDetector.h"
#include "agent/KevoLang/Parser.h"
#include "agent/Perception/Grounding/fake/GroundingFixture.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using platform::FakeAccessibilityBackend;

// A window whose elements each fall on one side of the listing filter.
const char* const groundingWindowTree = R"({"apps": [{"pid": 100, "root":
 {"id": "window", "frame": [0, 0, 800, 600],
  "attributes": {"AXRole": "AXWindow", "AXRoleDescription": "window", "AXTitle": "Main"},
  "children": [
   {"id": "group", "frame": [0, 0, 400, 300],
    "attributes": {"AXRole": "AXGroup", "AXRoleDescription": "AXGroup", "AXTitle": "Grouped"},
    "children": [
     {"id": "ok", "frame": [10, 10, 80, 30], "actions": ["AXPress"],
      "attributes": {"AXRole": "AXButton", "AXRoleDescription": "button", "AXTitle": "OK",
                     "AXValue": "secret-value"}}]},
   {"id": "zero", "frame": [10, 50, 0, 30],
    "attributes": {"AXRole": "AXButton", "AXRoleDescription": "button", "AXTitle": "Zero"}},
   {"id": "offscreen", "frame": [-200, 10, 100, 30],
    "attributes": {"AXRole": "AXButton", "AXRoleDescription": "button", "AXTitle": "Off"}},
   {"id": "blank", "frame": [10, 90, 50, 30],
    "attributes": {"AXRole": "AXStaticText", "AXRoleDescription": "text"}},
   {"id": "field", "frame": [10, 130, 200, 30],
    "attributes": {"AXRole": "AXTextField", "AXRoleDescription": "text field", "AXValue": "typed words"}},
   {"id": "row", "frame": [10, 200, 300, 40], "actions": ["AXPress"],
    "attributes": {"AXRole": "AXRow", "AXRoleDescription": "row", "AXTitle": "Row title"},
    "children": [
     {"id": "cell", "frame": [12, 202, 296, 36],
      "attributes": {"AXRole": "AXStaticText", "AXRoleDescription": "text",
                     "AXDescription": "Cell \"quoted\"\nsecond line"}}]}]}}]})";

// Each test builds its own backend, agent and listing, so a reset() in one test does not reach
// another.
struct Window {
    std::shared_ptr<FakeAccessibilityBackend> fake;
    GroundingAgent grounding;
    std::string table;

    Window() {
        auto made = FakeAccessibilityBackend::fromJson(groundingWindowTree);
        // The ASSERT_ macros return from the enclosing function and cannot be used in a
        // constructor, so this check is an EXPECT_.
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        fake = std::shared_ptr<FakeAccessibilityBackend>(std::move(*made));
        table = grounding.linearizedAccessibilityTree(UIElement(fake, fake->node("window")));
    }
};

TEST(GroundingAgentTest, TableListsOnlyPlacedElementsWithText) {
    Window w;
    // Five of the nine nodes are listed. Left out are the group (role description AXGroup), "zero"
    // (width 0), "offscreen" (centre at x = -200 + 50 = -150) and "blank" (no title, description
    // or value). The OK button keeps its row although its parent group has none: the filter drops
    // an element, not its subtree.
    EXPECT_EQ(w.table, "id\trole\trole description\ttitle\ttext\tvalue\n"
                       "0\tAXWindow\twindow\tMain\t\t\n"
                       "1\tAXButton\tbutton\tOK\t\tsecret-value\n"
                       "2\tAXTextField\ttext field\t\t\ttyped words\n"
                       "3\tAXRow\trow\tRow title\t\t\n"
                       // A line break in a label would forge a row: it reads as a blank.
                       "4\tAXStaticText\ttext\t\tCell \"quoted\" second line\t");
    ASSERT_EQ(w.grounding.elements().size(), 5u);
    // After a reset there is nothing left for a number to refer to until the next listing.
    w.grounding.reset();
    EXPECT_TRUE(w.grounding.elements().empty());
}

// The title would be enough text, but the role description AXGroup keeps the element out. Line
// breaks stand between rows and not after them, so the header alone ends without one.
TEST(GroundingAgentTest, WindowWithoutListedElementsGivesTheHeaderAlone) {
    auto fake = FakeAccessibilityBackend::fromJson(R"({"apps": [{"pid": 1, "root":
        {"id": "w", "frame": [0, 0, 10, 10], "attributes": {"AXRoleDescription": "AXGroup", "AXTitle": "x"}}}]})");
    ASSERT_TRUE(fake.has_value());
    std::shared_ptr<FakeAccessibilityBackend> backend(std::move(*fake));
    GroundingAgent grounding;
    EXPECT_EQ(grounding.linearizedAccessibilityTree(UIElement(backend, backend->node("w"))),
              "id\trole\trole description\ttitle\ttext\tvalue");
}

TEST(GroundingAgentTest, RewritesIdsIntoDescriptions) {
    Window w;
    struct Case {
        std::string name;
        std::string code;
        std::string expectedPrefix; // the rewritten line starts with this ("" = unchanged)
        std::vector<std::string> contains;
        std::vector<std::string> lacks;
    };
    // The table numbers its elements 0 to 4, so 5 is the first id past it. Element 4 is the text
    // inside the row: it has no press action, while the row has one and nearly the same frame (300
    // by 40 against 296 by 36). A Click therefore names the row, and a Move, which needs nothing
    // clickable, names the text itself.
    const std::vector<Case> cases = {
        {"id past the table", "Click(id: 5)", "", {}, {}},
        {"no blank after the colon", "Click(id:1)", "", {}, {}},
        {"not a Click or Move line", "Type(id: 1, text: \"a\")", "", {}, {}},
        {"negative id is no literal", "Click(id: -1)", "", {}, {}},
        {"title leaves the value out", "Click(id: 1)", "Click(at: \"", {"OK"}, {"secret-value"}},
        {"value alone stays", "Move(id: 2)", "Move(to: \"", {"typed words"}, {}},
        {"further arguments kept",
         "Click(id: 1, button: \"right\")",
         "Click(at: \"",
         {"\", button: \"right\")"},
         {}},
        {"clickable ancestor", "Click(id: 4)", "Click(at: \"", {"Row title"}, {"Cell"}},
        {"only the whole id argument is replaced",
         "Click(id: 1, label: \"id: 12 gid: 1\")",
         "Click(at: \"",
         {"label: \"id: 12 gid: 1\")"},
         {}},
        {"Move keeps the element itself",
         "Move(id: 4)",
         "Move(to: \"",
         {"Cell \\\"quoted\\\"\\nsecond line"},
         {}},
    };
    for (const Case& c : cases) {
        // The case stands between two other lines to show that they come through untouched.
        // "Wait()\n" and "\nDone()" are seven characters each, so cutting seven from both ends
        // leaves the rewritten line.
        const std::string out = w.grounding.replaceIdWithDescription("Wait()\n" + c.code + "\nDone()");
        const std::string line = out.substr(7, out.size() - 7 - 7);
        EXPECT_EQ(out.substr(0, 7), "Wait()\n") << c.name;
        EXPECT_EQ(out.substr(out.size() - 7), "\nDone()") << c.name;
        // An empty prefix marks a case whose line has to come back exactly as it went in.
        if (c.expectedPrefix.empty()) {
            EXPECT_EQ(line, c.code) << c.name;
            continue;
        }
        // With a start position of 0, rfind can match at the very beginning only, which makes this
        // a "starts with" test.
        EXPECT_EQ(line.rfind(c.expectedPrefix, 0), 0u) << c.name << ": " << line;
        for (const auto& text : c.contains)
            EXPECT_NE(line.find(text), std::string::npos) << c.name << ": " << line;
        for (const auto& text : c.lacks)
            EXPECT_EQ(line.find(text), std::string::npos) << c.name << ": " << line;
    }
}

// The rewrite gives the element's description and nothing more, also where other elements of the
// front window share that description (two "Duplicate Label" texts): the code names the element only
// as the table's description does.
TEST(GroundingAgentTest, RewriteGivesTheDescriptionAlone) {
    GroundingFixture f;
    GroundingAgent grounding;
    // The returned text is dropped; the call is needed because it fills the elements that the
    // rewrite and idOf use.
    grounding.linearizedAccessibilityTree(f.at("win"));
    // Finds an element's number from its fixture name, so the test does not depend on the order in
    // which the fixture's window is listed.
    const auto idOf = [&](const std::string& fixtureId) {
        const auto listed = grounding.elements();
        for (std::size_t i = 0; i < listed.size(); ++i)
            if (f.idOf(listed[i]) == fixtureId)
                return std::to_string(i);
        ADD_FAILURE() << fixtureId << " is not listed";
        // ADD_FAILURE does not leave the lambda, so a value is still needed. A negative id is not
        // rewritten, so the comparison that uses it fails as well.
        return std::string("-1");
    };
    struct Case {
        std::string element;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"duptop", "Move(to: \"statictext text Duplicate Label\")"},
        {"dupbottom", "Move(to: \"statictext text Duplicate Label\")"},
        {"save", "Move(to: \"button Save under toolbar\")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(grounding.replaceIdWithDescription("Move(id: " + idOf(c.element) + ")"), c.expected)
            << c.element;
    // The same description has to appear when the call carries a further argument and has
    // neighbouring lines, and both must survive.
    EXPECT_EQ(grounding.replaceIdWithDescription("Wait()\nClick(id: " + idOf("save") +
                                                 ", button: \"right\")\nDone()"),
              "Wait()\nClick(at: \"button Save under toolbar\", button: \"right\")\nDone()");
}

// A label with a quote and a line break stays one string literal, so replayed code runs only the
// call it was.
TEST(GroundingAgentTest, DescriptionsParseBackAsOneStringLiteral) {
    Window w;
    // Element 4 is the one whose description holds quotes and a line break, the two characters
    // that could end a literal early.
    const std::string line = w.grounding.replaceIdWithDescription("Move(id: 4)");
    const auto tree = KevoLang::parse(line);
    EXPECT_TRUE(tree->diagnostics().empty()) << line;
    const KevoLang::Node* statement = tree->root()->child(0);
    ASSERT_TRUE(statement);
    ASSERT_EQ(statement->kind, KevoLang::NodeKind::callExpr) << tree->dump();
    // A label that broke out of its literal could leave a second statement here.
    ASSERT_EQ(tree->root()->children.size(), 1u) << tree->dump();
    // In a call node child 0 is the callee and child 1 the argument list. An argument's token is
    // its label, and its child 0 is the value.
    const KevoLang::Node* argument = statement->child(1)->child(0);
    ASSERT_TRUE(argument);
    EXPECT_EQ(tree->tokenText(argument->token), "to");
    EXPECT_EQ(argument->child(0)->kind, KevoLang::NodeKind::stringLiteral);
}

TEST(IdArgumentDetectorTest, FindsTheIdOfPlainClickAndMoveCalls) {
    struct Case {
        std::string code;
        std::string functionName;
        std::optional<long long> id;
    };
    // In "Click(id: 2); Type(...)" the second call overwrites the name but leaves the id alone, so
    // the result is Type with 2. "agent.Click" is no plain name and sets nothing. The Click inside
    // Wait is not visited, while the Move under a let is, because the walk stops at calls and not
    // at declarations.
    const std::vector<Case> cases = {
        {"Click(id: 3)", "Click", 3},
        {"Move(id: 12, extra: 1)", "Move", 12},
        {"Click(button: 1, id: 7)", "Click", 7},
        {"Click(id: \"3\")", "Click", std::nullopt},
        {"Click(id: 1_000)", "Click", std::nullopt},
        {"agent.Click(id: 3)", "", std::nullopt},
        {"Click(id: 2); Type(text: \"a\")", "Type", 2},
        {"Wait(seconds: Click(id: 4))", "Wait", std::nullopt},
        {"let x = Move(id: 9)", "Move", 9},
    };
    for (const Case& c : cases) {
        const auto tree = KevoLang::parse(c.code);
        // walk() does not clear the fields, so each case needs a new detector.
        IdArgumentDetector detector;
        detector.walk(*tree);
        EXPECT_EQ(detector.functionName, c.functionName) << c.code;
        EXPECT_EQ(detector.id, c.id) << c.code;
    }
}

// An empty list still gives its brackets, and a quote inside a name is escaped so that the name
// stays one literal.
TEST(GroundingAgentTest, NameListIsQuotedAndBracketed) {
    EXPECT_EQ(nameListText({}), "[]");
    EXPECT_EQ(nameListText({"Files", "Say \"hi\""}), "[\"Files\", \"Say \\\"hi\\\"\"]");
}

} // namespace
} // namespace kv::agent
