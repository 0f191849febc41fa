#include "platform/accessibility/linux/AtspiTextRuns.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

#define OBJ "\xEF\xBF\xBC" // U+FFFC, the embedded-object character

TEST(AtspiTextRunsTest, SplitsAtEmbeddedObjectsAndSkipsBlankRuns) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<TextRun> runs;
    };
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
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].start, c.runs[i].start) << i;
            EXPECT_EQ(runs[i].end, c.runs[i].end) << i;
            EXPECT_EQ(runs[i].objectsBefore, c.runs[i].objectsBefore) << i;
            EXPECT_EQ(runs[i].text, c.runs[i].text) << i;
        }
    }
}

TEST(AtspiTextRunsTest, InterleavesRunsBetweenChildren) {
    using K = ChildSlot::Kind;
    struct Case {
        const char* name;
        const char* text;
        std::size_t children;
        std::vector<ChildSlot> slots;
    };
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
        EXPECT_EQ(interleaveTextRuns(c.children, splitTextRuns(c.text)), c.slots);
    }
}

TEST(AtspiTextRunsTest, WhichNodesHoldRuns) {
    struct Case {
        const char* name;
        AtspiFacts facts;
        bool runs;
    };
    auto web = [](AtspiRole role, uint32_t interfaces = kAtspiText | kAtspiComponent) {
        return AtspiFacts{.role = role, .interfaces = interfaces, .toolkit = "WebKitGTK"};
    };
    AtspiFacts gtkPanel = web(ATSPI_ROLE_PANEL);
    gtkPanel.toolkit = "GTK";
    const Case cases[] = {
        {"table cell", web(ATSPI_ROLE_TABLE_CELL), true},
        {"paragraph", web(ATSPI_ROLE_PARAGRAPH), true},
        {"link", web(ATSPI_ROLE_LINK), true},
        {"heading", web(ATSPI_ROLE_HEADING), true},
        {"web area", web(ATSPI_ROLE_DOCUMENT_WEB), true},
        {"section without a Text interface", web(ATSPI_ROLE_SECTION, kAtspiComponent), false},
        {"button: its text is its title", web(ATSPI_ROLE_PUSH_BUTTON), false},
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
        EXPECT_EQ(holdsTextRuns(c.facts, mapAtspiNode(c.facts)), c.runs);
    }
}

} // namespace
} // namespace kv::platform
