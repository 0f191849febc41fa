/*
 * Checks the dump texts line by line: where the document text is cut, what the counts measure, and
 * how the mapping is ordered. The inputs are small made-up strings and boxes, so no page or tab is
 * needed.
 */
#include "app/devtools/testing/PageSensorDumps.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// Only x and the description vary, so a test can tell boxes apart while y, width and height stay
// 2, 30 and 40.
BrowserBoundingBox box(double x, std::string description) {
    return BrowserBoundingBox(ElementType::HTML, platform::Rect(x, 2, 30, 40), std::move(description));
}

TEST(PageSensorDumpsTest, DocumentTextIsCutAtFiftyThousandCharactersAndCountedWhole) {
    struct Case {
        std::size_t length;
        std::string shown;
        std::string count;
    };
    // Covers both sides of the limit and the empty text. At 50,000 there is no marker; one
    // character more adds it, and the count still names the whole length.
    const Case cases[] = {
        {50000, std::string(50000, 'a'), "50000"},
        {50001, std::string(50000, 'a') + "...(truncated)", "50001"},
        {0, "", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const auto lines = documentTextDump(std::string(c.length, 'a'));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "======== documentText =======");
        EXPECT_EQ(lines[1], c.shown);
        EXPECT_EQ(lines[2], "======== documentText count: " + c.count + " =======");
    }
}

TEST(PageSensorDumpsTest, ACutNeverSplitsACharacter) {
    // 50,001 two-byte letters: the cut keeps 50,000 whole letters (100,000 bytes).
    std::string text;
    for (int i = 0; i < 50001; ++i)
        text += "\u00e9";
    const auto lines = documentTextDump(text);
    // Each letter takes two bytes in UTF-8, so 50,000 letters end at byte 100,000. A cut by bytes
    // would stop at 25,000 letters instead.
    EXPECT_EQ(lines[1], text.substr(0, 100000) + "...(truncated)");
    EXPECT_EQ(lines[2], "======== documentText count: 50001 =======");
}

TEST(PageSensorDumpsTest, CountsAreCharactersNotBytes) {
    // An accented letter and a CJK ideograph: five bytes, two characters.
    const std::string text = "\u00e9\u4e2d";
    ASSERT_EQ(text.size(), 5u);
    struct Case {
        DumpLines lines;
        std::string count;
    };
    // The same text goes through the five dumps that never cut, so the expected lines differ only
    // in label and rule lengths. A count in bytes would give 5 in place of 2.
    const Case cases[] = {
        {visibleTextDump(text), "======== getVisibleText count: 2 ======="},
        {flatTreeDump(text), "======== atreeFlat count: 2 ========"},
        {clickableTreeDump(text), "========== subtreeWithClickableID count: 2 =============="},
        {accessibilityTreeDump(text), "========== getAccessibilityTree count: 2 =============="},
        {flatWithoutAdsDump(text), "========== flatSubtreeDescriptionWithoutAds count: 2 =============="},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.lines.size(), 3u);
        EXPECT_EQ(c.lines[1], text);
        EXPECT_EQ(c.lines[2], c.count);
    }
    // The banner's closing rule may be shorter than that of the count line, five signs against
    // seven here, so it is checked on its own.
    EXPECT_EQ(visibleTextDump(text)[0], "======== getVisibleText =====");
    EXPECT_EQ(clickableTreeDump(text)[0], "========== subtreeWithClickableID ===========");
}

TEST(PageSensorDumpsTest, TheMappingListsIdsInNumericOrder) {
    BoxMap mapping;
    // Inserted as 10, 2, 33, so insertion order would fail the checks below. So would text order,
    // which puts "10" before "2".
    mapping.emplace(10, box(10, "ten"));
    mapping.emplace(2, box(2, "two"));
    mapping.emplace(33, box(33, "thirty-three"));
    const auto lines = mappingDump(mapping);
    // Three boxes plus the opening and closing rules.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "--------- mapping ---------");
    EXPECT_EQ(lines.back(), "--------- mapping ---------");
    EXPECT_TRUE(lines[1].starts_with("2: ")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("10: ")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("33: ")) << lines[3];
    EXPECT_NE(lines[3].find("thirty-three"), std::string::npos);
    // The box with id 2 was made with x 2, which ties the printed frame to the right entry as well
    // as checking its decimal form.
    EXPECT_NE(lines[1].find("(2.0, 2.0, 30.0, 40.0)"), std::string::npos) << lines[1];

    // Without boxes the two rules stand next to each other.
    EXPECT_EQ(mappingDump({}), (DumpLines{"--------- mapping ---------", "--------- mapping ---------"}));
}

} // namespace
} // namespace kv::app
