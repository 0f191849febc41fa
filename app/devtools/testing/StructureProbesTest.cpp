/*
 * Checks the probe texts and the PDF address test with tables of inputs and exact expected
 * results. No page or accessibility tree is needed: the inputs are JSON values, counts, addresses
 * and absent elements. The dump of a present element is not exercised here.
 */
#include "app/devtools/testing/StructureProbes.h"

#include "app/devtools/testing/ScriptRunnerRow.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(StructureProbesTest, OnlyTextAndFourNumbersMakeADescription) {
    using J = nlohmann::json;
    struct Case {
        const char* name;
        J entries;
        std::vector<std::string> lines;
    };
    // Each rejected row breaks one condition: the entry's length, the type of its text, the type
    // of a number, or the outer list. The mixed row shows that a bad entry is skipped without
    // ending the loop, so "a" and "b" both give their two lines, in order.
    const Case cases[] = {
        {"five values",
         J::array({J::array({"Search", 10, 20.5, 300, 40})}),
         {"Description: Search", "Frame: (10.0, 20.5, 300.0, 40.0)"}},
        {"four values", J::array({J::array({"Search", 10, 20, 300})}), {}},
        {"six values", J::array({J::array({"Search", 10, 20, 300, 40, 5})}), {}},
        {"number in place of the text", J::array({J::array({7, 10, 20, 300, 40})}), {}},
        {"text in place of a number", J::array({J::array({"a", "10", 20, 300, 40})}), {}},
        {"a bad entry among good ones",
         J::array({J::array({"a", 0, 0, 1, 1}), "oops", J::array({"b", -5, 2, 3, 4})}),
         {"Description: a", "Frame: (0.0, 0.0, 1.0, 1.0)", "Description: b", "Frame: (-5.0, 2.0, 3.0, 4.0)"}},
        {"not a list", J::object(), {}},
    };
    for (const auto& c : cases) {
        // Names the table row in a failure message, since the compared lines alone would not tell
        // which one it was.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(elementDescriptionLines(c.entries), c.lines);
    }
}

TEST(StructureProbesTest, CountsLineAndMissingElements) {
    EXPECT_EQ(htmlVersusAccessibilityLine(12, 40), "HTML: 12 vs A11y: 40");
    // The prefix appears in both lines, which keeps the output of two inspected elements apart.
    EXPECT_EQ(inspectLines("visible", std::nullopt),
              (std::vector<std::string>{"visible: N/A", "visible Parent: N/A"}));
    EXPECT_EQ(inspectLines("background", std::nullopt),
              (std::vector<std::string>{"background: N/A", "background Parent: N/A"}));
}

TEST(StructureProbesTest, OnlyALowerCasePdfEndingIsAPdf) {
    struct Case {
        std::optional<std::string> url;
        bool pdf;
    };
    // The query row fails because the address ends in "page=2", and the "pdf" row because the dot
    // is missing.
    const Case cases[] = {
        {"file:///home/user/paper.pdf", true},
        {"file:///home/user/paper.PDF", false},
        {"file:///home/user/paper.pdf?page=2", false},
        {"file:///home/user/pdf", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isPDFAddress(c.url), c.pdf) << c.url.value_or("<none>");
}

} // namespace
} // namespace kv::app
