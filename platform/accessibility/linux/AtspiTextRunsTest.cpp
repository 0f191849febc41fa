/*
 * Checks the steps that turn a node's text into child elements, each with a table of literal
 * texts. Splitting, the search for inline children and the trimming of a run are tested alone; the
 * interleaving test feeds on the output of the real split, so it also checks that the two agree on
 * objectsBefore. The last test passes facts through mapAtspiNode first, so its results depend on
 * the role mapping as well. Expected offsets are in characters, which matters in the rows with
 * multi-byte text.
 */
#include "platform/accessibility/linux/AtspiTextRuns.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

// A macro, not a constant, so the compiler can join it with the literals around it. Keeping it a
// separate literal also ends the hex escape: written in one piece, "\xBC" followed by "b" would be
// read as one longer escape.
#define OBJ "\xEF\xBF\xBC" // U+FFFC, the embedded-object character

TEST(AtspiTextRunsTest, SplitsAtEmbeddedObjectsAndSkipsBlankRuns) {
    struct Case {
        const char* name;
        const char* text;
        // Each run reads as start, end, objects before it, text. The text keeps its blanks.
        std::vector<TextRun> runs;
    };
    // In the "offsets count characters" row the first run is 5 characters in 6 bytes, the object
    // sits at 5, and " 5€" covers 6 to 9. Objects count even where no run lies between them:
    // "tail" after two of them starts at 2 with a count of 2.
    const Case cases[] = {
        {"plain text is one run", "North", {{0, 5, 0, "North"}}},
        {"empty text has none", "", {}},
        {"blanks only have none", " \n\t", {}},
        {"objects only have none", OBJ OBJ, {}},
        {"objects separated by a blank have none", OBJ " " OBJ, {}},
        {"text around a link", "Hello " OBJ " world.", {{0, 6, 0, "Hello "}, {7, 14, 1, " world."}}},
        {"text after two objects", OBJ OBJ "tail", {{2, 6, 2, "tail"}}},
        {"text before an object", "head" OBJ, {{0, 4, 0, "head"}}},
        // Offsets are characters, not bytes: "é" is two bytes, "€" three.
        {"offsets count characters",
         "caf\xC3\xA9 " OBJ " 5\xE2\x82\xAC",
         {{0, 5, 0, "caf\xC3\xA9 "}, {6, 9, 1, " 5\xE2\x82\xAC"}}},
        {"no-break space is blank", "\xC2\xA0" OBJ "x", {{2, 3, 1, "x"}}},
        {"zero-width space is blank", "\xE2\x80\x8B" OBJ, {}},
        {"a broken byte counts as one character", "a\xFF" OBJ "b", {{0, 2, 0, "a\xFF"}, {3, 4, 1, "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runs = splitTextRuns(c.text);
        // Fatal, because the loop below indexes both vectors by the same i.
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            // Compared field by field, so a failure names the field and, through i, the run.
            EXPECT_EQ(runs[i].start, c.runs[i].start) << i;
            EXPECT_EQ(runs[i].end, c.runs[i].end) << i;
            EXPECT_EQ(runs[i].objectsBefore, c.runs[i].objectsBefore) << i;
            EXPECT_EQ(runs[i].text, c.runs[i].text) << i;
        }
    }
}

// A link made of a span keeps its words in the paragraph's text; its range, not an object
// character, marks where it stands, and its words are the link's alone.
TEST(AtspiTextRunsTest, InlineObjectsSplitRunsAndKeepTheirOwnText) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<InlineObject> inlineObjects;
        std::vector<TextRun> runs;
    };
    // An object character and a range share one count. In the row with both, the object at 2 makes
    // " b " the run after one object, and the range 6 to 12 makes " c" the run after two.
    // Side-by-side ranges leave no run between them, and a range that starts past the end is never
    // reached, so it is not counted.
    const Case cases[] = {
        {"a span link in the middle",
         "Also: errata and notes.",
         {{6, 12}},
         {{0, 6, 0, "Also: "}, {12, 23, 1, " and notes."}}},
        {"a span link at the start", "errata here", {{0, 6}}, {{6, 11, 1, " here"}}},
        {"a span link at the end", "see errata", {{4, 10}}, {{0, 4, 0, "see "}}},
        {"two span links side by side", "ab", {{0, 1}, {1, 2}}, {}},
        {"an object character and a span link count in order",
         "A " OBJ " b errata c",
         {{6, 12}},
         {{0, 2, 0, "A "}, {3, 6, 1, " b "}, {12, 14, 2, " c"}}},
        {"a span link past the text changes nothing", "North", {{9, 12}}, {{0, 5, 0, "North"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitTextRuns(c.text, c.inlineObjects), c.runs);
    }
}

// A span link's range reads [0, 1) whatever its place, so a child that no object character stands
// for is found by its own words, after the children before it.
TEST(AtspiTextRunsTest, InlineObjectsAreTheChildrenNoObjectCharacterStandsFor) {
    using C = ChildInText;
    struct Case {
        const char* name;
        const char* text;
        // The order matters: each child is searched for from where the last one found ended.
        std::vector<ChildInText> children;
        std::vector<InlineObject> expected;
    };
    // A range is believed only if an object character stands at its start, so [0, 1) over the "A"
    // of "Also" is ignored and the words are found at 6 to 12. With "errata" twice, the first
    // match ends at 6 and the second search finds 16 to 22. A child that is not found, such as
    // "notes", leaves the search position where it was.
    const Case cases[] = {
        {"a link shown as an object character is no inline object",
         "Go " OBJ " now",
         {C{InlineObject{3, 4}, "there"}},
         {}},
        {"a span link is found by its words, not its range",
         "Also: errata and notes.",
         {C{InlineObject{0, 1}, "errata"}},
         {{6, 12}}},
        {"blanks around the child's words are not looked for",
         "Also: errata.",
         {C{std::nullopt, " errata\n"}},
         {{6, 12}}},
        {"an object character and a span link",
         "Go " OBJ " errata",
         {C{InlineObject{3, 4}, "there"}, C{InlineObject{0, 1}, "errata"}},
         {{5, 11}}},
        {"the same words are looked for after the previous child",
         "errata and more errata",
         {C{std::nullopt, "errata"}, C{std::nullopt, "errata"}},
         {{0, 6}, {16, 22}}},
        {"a child after an object character is looked for after it",
         "errata " OBJ " errata",
         {C{InlineObject{7, 8}, "x"}, C{std::nullopt, "errata"}},
         {{9, 15}}},
        {"a child whose words are missing is skipped",
         "Also: errata.",
         {C{std::nullopt, "notes"}, C{std::nullopt, "errata"}},
         {{6, 12}}},
        {"a child without words is skipped", "Also: errata.", {C{std::nullopt, " "}}, {}},
        // Offsets are characters: "é" is two bytes.
        {"offsets count characters", "caf\xC3\xA9 errata", {C{std::nullopt, "errata"}}, {{5, 11}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inlineObjectsOf(c.text, c.children), c.expected) << c.name;
    // Counts occurrences of the whole three-byte sequence; the bytes of "é" do not match it.
    EXPECT_EQ(embeddedObjectCount("Go " OBJ " and " OBJ "."), 2);
    EXPECT_EQ(embeddedObjectCount("caf\xC3\xA9"), 0);
}

// The frame of a run is asked for its ink only: the line break before "March 2024" sits where the
// arrow's word ended, far out of view.
TEST(AtspiTextRunsTest, TheInkedRangeLeavesOutBlanksAtTheEdges) {
    struct Case {
        const char* name;
        TextRun run;
        InlineObject expected;
    };
    // Blanks are trimmed at the edges only: "a  b \t" keeps the two in the middle and ends at 4. A
    // two-byte no-break space moves the start by one, from 2 to 3. If nothing but blanks is left,
    // the range comes back unchanged instead of empty.
    const Case cases[] = {
        {"no blanks", {3, 8, 1, "North"}, {3, 8}},
        {"line breaks and blanks around", {4, 17, 1, "\n March 2024 \n"}, {6, 16}},
        {"blanks inside stay", {0, 6, 0, "a  b \t"}, {0, 4}},
        {"characters, not bytes",
         {2, 7, 0,
          "\xC2\xA0"
          "caf\xC3\xA9"},
         {3, 7}},
        {"all blanks keep the whole range", {0, 2, 0, " \n"}, {0, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inkedRange(c.run), c.expected) << c.name;
}

TEST(AtspiTextRunsTest, InterleavesRunsBetweenChildren) {
    using K = ChildSlot::Kind;
    struct Case {
        const char* name;
        const char* text;
        std::size_t children;
        // An index counts within its own kind, so the first run and the first child are both 0.
        std::vector<ChildSlot> slots;
    };
    // The last row has two objects but one child: the run's count of 2 is cut to 1, so child 0
    // comes first and no slot points at a child that does not exist.
    const Case cases[] = {
        {"run, link, run", "Hello " OBJ " world", 1, {{K::run, 0}, {K::child, 0}, {K::run, 1}}},
        {"leaf text", "North", 0, {{K::run, 0}}},
        {"children without text", OBJ " " OBJ, 2, {{K::child, 0}, {K::child, 1}}},
        {"run after two children", OBJ OBJ "tail", 2, {{K::child, 0}, {K::child, 1}, {K::run, 0}}},
        // A child the text does not mention goes last; an object without a child is skipped.
        {"more children than objects",
         "a" OBJ "b",
         3,
         {{K::run, 0}, {K::child, 0}, {K::run, 1}, {K::child, 1}, {K::child, 2}}},
        {"more objects than children", OBJ OBJ "c", 1, {{K::child, 0}, {K::run, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The runs come from splitTextRuns, not from literals, so a change in how it counts
        // objects shows up here too.
        EXPECT_EQ(interleaveTextRuns(c.children, splitTextRuns(c.text)), c.slots);
    }
}

TEST(AtspiTextRunsTest, WhichNodesHoldRuns) {
    struct Case {
        const char* name;
        AtspiFacts facts;
        bool runs;
    };
    // The default includes the Text interface, without which no node holds runs, so most rows turn
    // on the role alone. The section row passes Component only, to show that.
    auto web = [](AtspiRole role, uint32_t interfaces = kAtspiText | kAtspiComponent) {
        return AtspiFacts{.role = role, .interfaces = interfaces, .toolkit = "WebKitGTK"};
    };
    // A panel with a Text interface, which would hold runs under WebKitGTK; the toolkit is the one
    // thing that turns the answer to false.
    AtspiFacts gtkPanel = web(ATSPI_ROLE_PANEL);
    gtkPanel.toolkit = "GTK";
    // The name is the one difference from the plain column header row: with "Size" as its name the
    // header is treated like a button, whose text would only repeat it.
    AtspiFacts namedHeader = web(ATSPI_ROLE_COLUMN_HEADER);
    namedHeader.name = "Size";
    // The false rows fail for different reasons. An entry and a check box have a value source of
    // their own, a button and an image have AX roles whose content is their name, and the unknown
    // role has no AX role at all.
    const Case cases[] = {
        {"table cell", web(ATSPI_ROLE_TABLE_CELL), true},
        {"paragraph", web(ATSPI_ROLE_PARAGRAPH), true},
        {"link", web(ATSPI_ROLE_LINK), true},
        {"heading", web(ATSPI_ROLE_HEADING), true},
        {"web area", web(ATSPI_ROLE_DOCUMENT_WEB), true},
        {"section without a Text interface", web(ATSPI_ROLE_SECTION, kAtspiComponent), false},
        {"button: its text is its title", web(ATSPI_ROLE_PUSH_BUTTON), false},
        {"column header without a name (a page's <th>)", web(ATSPI_ROLE_COLUMN_HEADER), true},
        {"column header named (an item view's sort button)", namedHeader, false},
        {"image", web(ATSPI_ROLE_IMAGE), false},
        {"menu item", web(ATSPI_ROLE_MENU_ITEM), false},
        {"select (pop-up button)", web(ATSPI_ROLE_COMBO_BOX), false},
        {"entry: its text is its value", web(ATSPI_ROLE_ENTRY), false},
        {"password field: its text stays inside", web(ATSPI_ROLE_PASSWORD_TEXT), false},
        {"static text is a leaf already", web(ATSPI_ROLE_STATIC), false},
        {"check box", web(ATSPI_ROLE_CHECK_BOX), false},
        {"GTK widget", gtkPanel, false},
        {"unknown role", web(ATSPI_ROLE_UNKNOWN), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the mapping from mapAtspiNode, so a change of AX role or value source there can
        // change which nodes get runs.
        EXPECT_EQ(holdsTextRuns(c.facts, mapAtspiNode(c.facts)), c.runs);
    }
}

} // namespace
} // namespace kv::platform
