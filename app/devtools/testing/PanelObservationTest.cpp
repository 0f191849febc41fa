/*
 * Checks the text and order of the log lines made from a box map, without a tab or a page.
 */
#include "app/devtools/testing/PanelObservation.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(PanelObservation, HtmlBoxesAreLoggedInNumericIdOrder) {
    NumberedBoxes boxes;
    // Inserted out of order on purpose: sorted as text, "10" would come before "2".
    for (long long id : {10, 2, 33})
        boxes.emplace(id, BrowserBoundingBox(ElementType::Undefined, platform::Rect(id, 0, 5, 5),
                                             "box " + std::to_string(id), std::nullopt, id,
                                             {"#b" + std::to_string(id)}));
    const auto lines = htmlBoxLogLines(boxes);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.front(), lines.back());
    for (auto [index, id] : {std::pair{1, "2"}, {2, "10"}, {3, "33"}}) {
        EXPECT_TRUE(lines[index].starts_with(std::string("id: ") + id + " frame: ")) << lines[index];
        EXPECT_NE(lines[index].find(std::string("description: box ") + id + " selectors: [#b" + id + "]"),
                  std::string::npos)
            << lines[index];
    }
}

} // namespace
} // namespace kv::app
