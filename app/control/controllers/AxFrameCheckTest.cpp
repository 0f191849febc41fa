/*
 * Runs axFrameMatchesPage over a table of page contents against one fixed web view, frame and set
 * of names, then checks an element without names separately. The rows cover the tolerance limit,
 * each kind of name match and the order in which matches are collected.
 */
#include "app/control/controllers/AxFrameCheck.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(AxFrameCheckTest, FramesAgainstThePage) {
    // The web view starts at (0, 100) on the screen; the accessibility frame is (100, 300, 80, 30),
    // so a page element at (100, 200) in the web view lies exactly there.
    const platform::Rect webView{{0, 100}, {1000, 700}};
    const platform::Rect frame{{100, 300}, {80, 30}};
    const AxElementNames names{"Sign in", "go", "btn primary"};
    struct Case {
        const char* name;
        std::vector<SimpleElement> page;
        bool matches;
    };
    // The 19-point row is off by 19 in all four measures: 119 against 100, 181 + 100 against 300,
    // 99 against 80 and 11 against 30. The 20-point row differs in x alone, which is enough to
    // fail.
    const Case cases[] = {
        {"nothing names the element", {{"other", "", "", 0, 0, 10, 10}}, true},
        {"same id in place", {{"go", "", "", 100, 200, 80, 30}}, true},
        {"same id 19 points off", {{"go", "", "", 119, 181, 99, 11}}, true},
        {"same id 20 points off", {{"go", "", "", 120, 200, 80, 30}}, false},
        {"same label elsewhere", {{"", "", "Sign in", 500, 500, 80, 30}}, false},
        {"same class list, one in place",
         {{"", "btn primary", "", 0, 0, 5, 5}, {"", "btn primary", "", 101, 199, 80, 30}},
         true},
        {"the id ends the search before a label in place",
         {{"go", "", "", 600, 600, 80, 30}, {"", "", "Sign in", 100, 200, 80, 30}},
         false},
        {"empty page attributes never match empty names", {{"", "", "", 500, 500, 1, 1}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(axFrameMatchesPage(names, c.page, webView, frame), c.matches) << c.name;

    // Here both sides are empty, so the check passes for want of a candidate, although the frames
    // are far apart.
    const AxElementNames unnamed{"", "", ""};
    EXPECT_TRUE(axFrameMatchesPage(unnamed, {{"", "", "", 500, 500, 1, 1}}, webView, frame))
        << "an element without names matches no page element";
}

} // namespace
} // namespace kv::app
