/*
 * Pure decisions for the window frame: callers hand in plain values and get back an enum, a flag,
 * a size or a small plan to carry out. Nothing here keeps state or touches a widget, so calls may
 * come in any order and equal input gives equal answers. Some rules build on others, as the
 * leading inset does on sidebarCollapsed and chipWidth on chipsStacked. cleanSuggestions passes
 * each line through small helpers that return views into the caller's text, and copies only what
 * it keeps.
 */
#include "app/frame/FrameRules.h"

#include <cmath>

namespace kv::app {

Screen chooseScreen(const ScreenInputs& inputs) {
    if (inputs.onboardingEnabled && !inputs.onboardingFinished)
        return Screen::onboarding;
    // Any other state text, even an empty one, counts as a signed-in user and leads to the main
    // layout.
    if (inputs.userState && *inputs.userState == "waitlist")
        return Screen::waitlist;
    if (!inputs.userState)
        return Screen::signIn;
    return Screen::mainLayout;
}

SignInElement signInElement(bool attemptRunning) {
    return attemptRunning ? SignInElement::loading : SignInElement::ageConfirm;
}

bool sidebarCollapsed(double sidebarFraction) {
    return sidebarFraction < WindowVariables::collapsedBelow;
}

double browserLeadingInset(bool fullContentMode, double sidebarFraction) {
    if (fullContentMode)
        return 0;
    return sidebarCollapsed(sidebarFraction) ? 9 : 0;
}

FrameSize themePictureFrame(FrameSize content) {
    // cos and sin of pi/4 as the double nearest each.
    constexpr double c = 0.7071067811865476;
    constexpr double s = 0.7071067811865475;
    // The upright box around the turned rectangle: 1000 by 400 needs about 707.1 + 282.8 = 989.9
    // on both sides.
    return {std::abs(content.width * c) + std::abs(content.height * s),
            std::abs(content.width * s) + std::abs(content.height * c)};
}

SidebarBody sidebarBody(WindowVariables::View activeView, bool showFullChat, TabFacts tab) {
    using View = WindowVariables::View;
    if (activeView == View::testing)
        return SidebarBody::testingPanel;
    if (activeView == View::batchTesting)
        return SidebarBody::batchTestPanel;
    // In the bookmark view even a blank tab gets the chat pane, provided it has an address and the
    // chat does not fill the area.
    if ((!tab.isBlankTab || activeView == View::bookmark) && !showFullChat && tab.hasUrl)
        return SidebarBody::chatPane;
    return SidebarBody::list;
}

bool showsPageCard(bool showFullChat, TabFacts tab) {
    return showFullChat && tab.hasUrl;
}

bool pageIsShown(bool showFullChat, TabFacts tab) {
    return !tab.isBlankTab && !showFullChat && tab.hasUrl;
}

ToolsBarLayout toolsBarLayout(const ToolsBarInputs& inputs) {
    // Filled by position, and all four fields are bool: a changed order in ToolsBarLayout would
    // still compile but switch the wrong buttons.
    return {inputs.isTestMode, inputs.hasDownloads,
            !inputs.selectedTabIsBlank && inputs.selectedWebViewHasUrl, inputs.width < toolsBarCompactBelow};
}

NewPageFace newPageFace(bool isBlankTab, WindowVariables::View activeView) {
    return isBlankTab && activeView == WindowVariables::View::chat ? NewPageFace::greeting
                                                                   : NewPageFace::panel;
}

OnScreenPlan newPageOnScreen(TabFacts tab, WindowVariables::View activeView) {
    // A conversation without a page fills the area, and keeps it while its task opens pages; a
    // page the tab was opened for is left to the window's choice.
    if (!tab.isBlankTab && activeView == WindowVariables::View::chat)
        return {.setShowFullChat = !tab.hasUrl};
    const bool isBlankTab = tab.isBlankTab;
    // A tab that holds a page keeps its conversation: the saved-actions panel shown over it must not
    // erase what was said there.
    return {.clearChat = isBlankTab, .fetchRecommendations = true};
}

// NaN fails both comparisons and is refused as well.
bool acceptsPageSize(double width) {
    return width > 0 && width < 10000;
}

bool chipsStacked(double pageWidth) {
    return pageWidth < newPageNarrowBelow;
}

double chipWidth(double pageWidth, double quickJumpWidth) {
    if (chipsStacked(pageWidth))
        return quickJumpWidth - 30;
    // Three chips share the width: 900 gives 300 - 34 - 7 = 259 each.
    return quickJumpWidth / 3 - 34 - 7;
}

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Letters, digits and the underscore; any byte of a multi-byte character counts as a letter.
bool isWordByte(char c) {
    // Where char is signed, bytes from 0x80 up are negative, and the last comparison would never
    // hold without this cast.
    const auto u = static_cast<unsigned char>(c);
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || u >= 0x80;
}

std::string_view skipBlanks(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return text.substr(at);
}

// "12. " at the start.
std::string_view dropNumbering(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && isDigit(text[at]))
        ++at;
    // Digits alone, or digits without a full stop after them, as in "2024 plans", are part of the
    // text and stay. The length is tested before text[at] is read.
    if (at == 0 || at >= text.size() || text[at] != '.')
        return text;
    return skipBlanks(text.substr(at + 1));
}

// ":sparkles: " at the start.
std::string_view dropShortCode(std::string_view text) {
    if (text.empty() || text[0] != ':')
        return text;
    size_t at = 1;
    while (at < text.size() && isWordByte(text[at]))
        ++at;
    // "::" has no name between its colons and stays, as does a code that is never closed.
    if (at == 1 || at >= text.size() || text[at] != ':')
        return text;
    return skipBlanks(text.substr(at + 1));
}

std::string_view trimSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

size_t characterCount(std::string_view text) {
    size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

} // namespace

std::vector<std::string> cleanSuggestions(std::string_view text) {
    std::vector<std::string> suggestions;
    size_t start = 0;
    while (start <= text.size() && suggestions.size() < 3) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // Moved on before the empty-line check, or an empty line would be read for ever. After the
        // last line start is size + 1, which ends the loop.
        start = end + 1;
        if (line.empty())
            continue;
        // The number goes first because it hides the short code: "1. :sparkles: Plan a trip"
        // becomes ":sparkles: Plan a trip", then "Plan a trip". Lines found too short afterwards
        // do not use up one of the three places.
        const std::string_view cleaned = trimSpacesAndTabs(dropShortCode(dropNumbering(line)));
        if (characterCount(cleaned) >= 6)
            suggestions.emplace_back(cleaned);
    }
    return suggestions;
}

} // namespace kv::app
