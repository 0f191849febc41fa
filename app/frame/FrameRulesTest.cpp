/*
 * Pins the window frame's decision functions by comparing their answers with expected values,
 * largely from tables, without building a widget. The checks are non-fatal, so one wrong row does
 * not hide the rows after it, and where a row has a name it goes into the failure message. The
 * tests share no state and can run in any order. The table rows fill their structs by position, so
 * reordering the fields of an input or layout struct can change what a row means without a compile
 * error.
 */
#include "app/frame/FrameRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kv::app {
namespace {

using View = WindowVariables::View;

// Unfinished onboarding wins over the user's state, but only while onboarding is switched on. The
// state is compared exactly: "waitlist" matches, while a capital letter or a trailing blank sends
// the user on to the main layout.
TEST(FrameRulesTest, TheWindowsScreenIsTheFirstThatMatches) {
    struct Case {
        const char* name;
        // In order: onboarding switched on, onboarding finished, the user's state. An empty
        // optional means that there is no user, which gives signIn once onboarding is out of the
        // way.
        ScreenInputs inputs;
        Screen expected;
    };
    const Case cases[] = {
        {"unfinished onboarding", {true, false, "active"}, Screen::onboarding},
        {"onboarding switched off", {false, false, "active"}, Screen::mainLayout},
        {"onboarding finished", {true, true, "active"}, Screen::mainLayout},
        {"waitlisted user", {true, true, "waitlist"}, Screen::waitlist},
        {"Waitlist in capitals is not the waitlist", {true, true, "Waitlist"}, Screen::mainLayout},
        {"a trailing blank is not the waitlist", {true, true, "waitlist "}, Screen::mainLayout},
        {"an empty state is not the waitlist", {true, true, ""}, Screen::mainLayout},
        {"no user", {true, true, std::nullopt}, Screen::signIn},
        {"no user, onboarding off", {false, false, std::nullopt}, Screen::signIn},
        {"onboarding comes before the waitlist", {true, false, "waitlist"}, Screen::onboarding},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseScreen(c.inputs), c.expected) << c.name;
}

// The argument says whether an attempt is running; MainContentView derives it from the
// authentication state and uses the answer to pick which of the two widgets is visible.
TEST(FrameRulesTest, TheSignInAreaShowsTheLoadingIndicatorOnlyDuringAnAttempt) {
    EXPECT_EQ(signInElement(true), SignInElement::loading);
    // No user while the state reads signedIn: not an attempt, so the age confirmation.
    EXPECT_EQ(signInElement(false), SignInElement::ageConfirm);
}

// The side area counts as collapsed strictly below 0.01, so 0.005 is collapsed and 0.01 itself is
// open. The inset of 9 needs both a collapsed side area and full-content mode off; with either
// condition missing it is 0.
TEST(FrameRulesTest, TheCollapsedSideAreaDecidesTitleStripAndInset) {
    struct Case {
        const char* name;
        bool fullContent;
        double fraction;
        bool strip;
        double inset;
    };
    const Case cases[] = {
        {"exactly 0.01 is open", false, 0.01, false, 0},
        {"open", false, 0.3, false, 0},
        {"collapsed in full-content mode", true, 0, true, 0},
        {"collapsed without full-content mode", false, 0.005, true, 9},
        {"full-content mode over an open side area", true, 0.3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sidebarCollapsed(c.fraction), c.strip);
        // Exact comparison of doubles works here because the expected insets, 0 and 9, are whole
        // numbers without rounding error.
        EXPECT_EQ(browserLeadingInset(c.fullContent, c.fraction), c.inset);
    }
}

// The expected frame is a square with side (width + height) / √2, the extent of the content
// measured along axes turned by 45 degrees. For 800 by 600 that is 1400 / 1.41421, about 989.95.
TEST(FrameRulesTest, TheThemePictureCoversTheTurnedContent) {
    struct Case {
        FrameSize content;
        FrameSize expected;
    };
    // In the last row the two expected sides differ in their final digit although they are equal
    // in theory, so the checks below allow 1e-9 instead of asking for equality.
    const Case cases[] = {
        {{800, 600}, {989.9494936611665, 989.9494936611665}},
        {{0, 0}, {0, 0}},
        {{1000, 0}, {707.1067811865476, 707.1067811865475}},
    };
    for (const Case& c : cases) {
        const FrameSize frame = themePictureFrame(c.content);
        EXPECT_NEAR(frame.width, c.expected.width, 1e-9);
        EXPECT_NEAR(frame.height, c.expected.height, 1e-9);
    }
}

// The two testing views win whatever the tab is, and the memo and saved-actions views give the
// chat pane. With the chat view the pane needs a non-blank tab with an address outside full chat;
// otherwise the list is shown.
TEST(FrameRulesTest, TheSidebarBodyRule) {
    struct Case {
        const char* name;
        View view;
        bool showFullChat;
        TabFacts tab;
        SidebarBody expected;
        bool pageCard;
    };
    // The first flag is isBlankTab and the second hasUrl, so these four constants cover every
    // combination of the two.
    const TabFacts blankNoUrl{true, false}, blankWithUrl{true, true}, page{false, true}, noUrl{false, false};
    const Case cases[] = {
        {"blank tab with the chat", View::chat, false, blankWithUrl, SidebarBody::list, false},
        {"blank tab with saved actions", View::bookmark, false, blankWithUrl, SidebarBody::chatPane, false},
        {"a page with the chat", View::chat, false, page, SidebarBody::chatPane, false},
        {"a page in full chat", View::chat, true, page, SidebarBody::list, true},
        {"memo panel over a page", View::memo, false, page, SidebarBody::chatPane, false},
        {"no address", View::chat, false, noUrl, SidebarBody::list, false},
        {"testing whatever the tab", View::testing, true, blankNoUrl, SidebarBody::testingPanel, false},
        {"batch tests whatever the tab", View::batchTesting, false, noUrl, SidebarBody::batchTestPanel,
         false},
        {"full chat on a blank tab with an address", View::chat, true, blankWithUrl, SidebarBody::list, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sidebarBody(c.view, c.showFullChat, c.tab), c.expected);
        // The page card does not depend on the view. The rows expect it exactly where full chat is
        // on and the tab has an address, even if that tab is blank.
        EXPECT_EQ(showsPageCard(c.showFullChat, c.tab), c.pageCard);
    }
}

// The first line is the one combination that shows the page. The other three each change a single
// fact from it: full chat on, a blank tab, or no address.
TEST(FrameRulesTest, ThePageIsShownOnlyForATabWithAPageOutsideFullChat) {
    EXPECT_TRUE(pageIsShown(false, {false, true}));
    EXPECT_FALSE(pageIsShown(true, {false, true}));
    EXPECT_FALSE(pageIsShown(false, {true, true}));
    EXPECT_FALSE(pageIsShown(false, {false, false}));
}

// The bar turns compact below a width of 350, so 349 is compact and 350 is not. The full-chat
// toggle needs a tab that has an address and is not blank; the rows with only one of the two
// conditions met expect no toggle.
TEST(FrameRulesTest, TheToolBarsButtons) {
    struct Case {
        const char* name;
        // In order: test mode, a download present, blank tab, address present, width.
        ToolsBarInputs inputs;
        ToolsBarLayout expected;
    };
    const Case cases[] = {
        {"349 is compact", {false, false, true, false, 349}, {false, false, false, true}},
        {"350 is not", {false, false, true, false, 350}, {false, false, false, false}},
        {"test mode adds Internal", {true, false, true, false, 500}, {true, false, false, false}},
        {"a download adds its button", {false, true, true, false, 500}, {false, true, false, false}},
        {"a page offers the full-chat toggle", {false, false, false, true, 500}, {false, false, true, false}},
        {"a blank tab hides the toggle", {false, false, true, true, 500}, {false, false, false, false}},
        {"no address hides the toggle", {false, false, false, false, 500}, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolsBarLayout layout = toolsBarLayout(c.inputs);
        EXPECT_EQ(layout.internalButton, c.expected.internalButton);
        EXPECT_EQ(layout.downloadsButton, c.expected.downloadsButton);
        EXPECT_EQ(layout.fullChatToggle, c.expected.fullChatToggle);
        EXPECT_EQ(layout.compact, c.expected.compact);
    }
}

// Only a blank tab with the chat view gets the greeting. Clearing the chat goes with a blank tab,
// while fetching suggestions goes with a blank tab or a view other than the chat. This keeps a
// panel opened over a conversation from erasing it.
TEST(FrameRulesTest, TheNewTabPagesFaceAndOnScreenSteps) {
    struct Case {
        const char* name;
        bool blank;
        View view;
        NewPageFace face;
        // In order: setShowFullChat, clearChat, fetchRecommendations. The table rows run with
        // hasUrl false; the case with an address is checked after the loop.
        OnScreenPlan plan;
    };
    const Case cases[] = {
        {"blank tab with the chat greets", true, View::chat, NewPageFace::greeting, {false, true, true}},
        {"a page with the chat fills the area", false, View::chat, NewPageFace::panel, {true, false, false}},
        {"a blank tab with saved actions", true, View::bookmark, NewPageFace::panel, {false, true, true}},
        // The saved-actions panel over a real conversation fetches suggestions but erases nothing.
        {"a page with saved actions keeps its chat",
         false,
         View::bookmark,
         NewPageFace::panel,
         {false, false, true}},
        {"a page with memos keeps its chat", false, View::memo, NewPageFace::panel, {false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(newPageFace(c.blank, c.view), c.face);
        const OnScreenPlan plan = newPageOnScreen({.isBlankTab = c.blank, .hasUrl = false}, c.view);
        EXPECT_EQ(plan.setShowFullChat, c.plan.setShowFullChat);
        EXPECT_EQ(plan.clearChat, c.plan.clearChat);
        EXPECT_EQ(plan.fetchRecommendations, c.plan.fetchRecommendations);
    }
    // A tab opened for an address (one handed to the browser) leaves the full chat as it is.
    const OnScreenPlan opened = newPageOnScreen({.isBlankTab = false, .hasUrl = true}, View::chat);
    // One assertion covers the three flags, so a failure here does not tell which of them was set.
    EXPECT_FALSE(opened.setShowFullChat || opened.clearChat || opened.fetchRecommendations);
}

// A page size is accepted strictly between 0 and 10000. Chips are stacked below a page width of
// 700. The expected chip widths fit the quick-jump width less 30 when stacked (349.5 - 30 =
// 319.5), and a third of it less 41 side by side (600 / 3 - 41 = 159).
TEST(FrameRulesTest, PageSizesAndChipWidths) {
    struct SizeCase {
        double width;
        bool accepted;
    };
    // Only the first element names its type; the list's element type is deduced from it, which
    // lets the others be plain braces.
    for (const SizeCase& c : {SizeCase{0, false}, {-5, false}, {0.5, true}, {9999.9, true}, {10000, false}})
        EXPECT_EQ(acceptsPageSize(c.width), c.accepted) << c.width;

    struct ChipCase {
        double page, quickJump;
        bool stacked;
        double width;
    };
    const ChipCase chips[] = {
        {699, 349.5, true, 319.5},
        {700, 350, false, 350.0 / 3 - 41},
        {1200, 600, false, 159},
    };
    for (const ChipCase& c : chips) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(chipsStacked(c.page), c.stacked);
        EXPECT_NEAR(chipWidth(c.page, c.quickJump), c.width, 1e-9);
    }
}

// A line loses its leading number with a dot, then a leading short code between colons, then
// surrounding blanks. It is kept if at least six characters remain, and the limit of three counts
// kept lines only, so short lines in between use up no place.
TEST(FrameRulesTest, SuggestionsAreCleanedAndCappedAtThree) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // The accented rows are UTF-8 bytes: the first is five characters in seven bytes and is
    // dropped, so counting bytes would wrongly keep it. A hex escape runs on over following hex
    // digits; these end correctly because the next letters, t and s, are not hex digits.
    const Case cases[] = {
        {"numbered lines", "1. Find a flight\n2. Book a table", {"Find a flight", "Book a table"}},
        {"short code after the number", "1. :airplane: Find a flight", {"Find a flight"}},
        {"short code alone", ":sparkles:  Plan a trip", {"Plan a trip"}},
        {"tabs and spaces trimmed", "\t  Check the weather \t", {"Check the weather"}},
        {"empty lines dropped", "\n\nSearch news\n\n", {"Search news"}},
        {"five characters are too few", "Hello\nHello!", {"Hello!"}},
        {"only the first three",
         "One task\nTwo task\nThree task\nFour task",
         {"One task", "Two task", "Three task"}},
        {"short lines do not count towards three",
         "abc\nFirst one\nxy\nSecond one\nThird one\nFourth one",
         {"First one", "Second one", "Third one"}},
        {"a dot without digits stays", ". Leading dot", {". Leading dot"}},
        {"digits without a dot stay", "42 answers to find", {"42 answers to find"}},
        {"an unclosed short code stays", ":not closed text", {":not closed text"}},
        {"characters, not bytes, are counted", "\xC3\xA9t\xC3\xA9s!", {}},
        {"six accented characters are enough", "\xC3\xA9t\xC3\xA9s!!", {"\xC3\xA9t\xC3\xA9s!!"}},
        {"nothing at all", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cleanSuggestions(c.text), c.expected) << c.name;
}

} // namespace
} // namespace kv::app
