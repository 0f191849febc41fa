/*
 * Checks the suggestion splitter against a table of inputs, and walks one feedback state through
 * opening and submitting. The table cases are independent of each other; the feedback steps are
 * not, as each check relies on the calls made before it.
 */
#include "app/chat/RecommendationLines.h"
#include "app/chat/FeedbackState.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using Lines = std::vector<std::string>;

TEST(RecommendationLines, CutsNumbersShortCodesAndShortPieces) {
    struct Case {
        const char* name;
        std::string text;
        Lines expected;
    };
    // Numbering and short codes are removed before the length is checked, so "1. Stop" counts as
    // four characters and is dropped. Five thumbs take 20 bytes in UTF-8 but are five graphemes,
    // one under the minimum of six.
    const Case cases[] = {
        {"four-line example: the short line is skipped",
         "1. Book a table for two\n2. :fork_and_knife: Compare menus\n3. Go\n4. Find reviews nearby",
         {"Book a table for two", "Compare menus", "Find reviews nearby"}},
        {"no line feed: at most one", "Check the weather", {"Check the weather"}},
        {"all pieces short: none", "Go\nRun\n1. Stop", {}},
        {"parenthesis numbering stays", "1) Book a table", {"1) Book a table"}},
        {"numbering only at the start", "Book 2. tables now", {"Book 2. tables now"}},
        {"duplicates are kept", "Compare menus\nCompare menus", {"Compare menus", "Compare menus"}},
        {"blank lines do not count",
         "\n\nFirst line here\n\n\nSecond line here\n",
         {"First line here", "Second line here"}},
        {"first three only",
         "Alpha one\nBravo two\nCharlie three\nDelta four",
         {"Alpha one", "Bravo two", "Charlie three"}},
        {"blanks and tabs trimmed, carriage return kept",
         " \tTrim me please\t \r\n",
         {"Trim me please\t \r"}},
        {"six graphemes, not bytes", "héllo!\n👍👍👍👍👍\n👍👍👍👍👍👍", {"héllo!", "👍👍👍👍👍👍"}},
        {"empty text", "", {}},
        {"a line leading into the list is no suggestion",
         "You could try:\r\n1. Book a table\n2. Compare menus: prices and dishes",
         {"Book a table", "Compare menus: prices and dishes"}},
    };
    // The case name is printed with a failure, and the loop still goes on to the remaining cases.
    for (const auto& c : cases)
        EXPECT_EQ(recommendationLines(c.text), c.expected) << c.name;
}

TEST(FeedbackState, WrittenFeedbackControlFollowsItsStateTable) {
    std::vector<std::string> sent;
    auto action = [&](const std::string& text) { sent.push_back(text); };
    FeedbackState state;
    struct Expect {
        bool fieldShown;
        const char* button;
        const char* placeholder;
    };
    // Compares the labels by their characters, not by pointer; name tells which step failed.
    auto check = [&](const char* name, Expect e) {
        EXPECT_EQ(state.fieldShown(), e.fieldShown) << name;
        EXPECT_STREQ(state.buttonLabel(), e.button) << name;
        EXPECT_STREQ(state.placeholder(), e.placeholder) << name;
    };
    check("closed, nothing sent", {false, "Add Feedback", "Enter feedback"});
    // Opening shows the field but leaves label and placeholder alone; it is the submit below that
    // changes them.
    state.open();
    check("open, nothing sent", {true, "Add Feedback", "Enter feedback"});
    state.submit(action); // an empty field is sent too
    check("closed, sent", {false, "Feedback added", "Enter another feedback"});
    state.open();
    EXPECT_EQ(state.text(), "");
    state.setText("too slow");
    state.submit(action);
    state.open();
    check("open, sent again", {true, "Feedback added", "Enter another feedback"});
    EXPECT_EQ(state.text(), "too slow"); // kept
    // Each submit reached the action once and in order, the empty one included.
    EXPECT_EQ(sent, (Lines{"", "too slow"}));
}

} // namespace
} // namespace kv::app
