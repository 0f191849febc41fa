#pragma once
// The size- and state-driven choices of the window frame, kept apart from the widgets so that
// every rule is one function of plain values: which screen a window shows, the sidebar's body,
// the tool bar's buttons, the new-tab page's face, chips and on-screen steps, and the theme
// picture's frame.

#include "app/window/WindowVariables.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// ---- The window's screen ----

enum class Screen { onboarding, waitlist, signIn, mainLayout };

struct ScreenInputs {
    bool onboardingEnabled = true;
    bool onboardingFinished = false;
    std::optional<std::string> userState; // the signed-in user's state text; none without a user
};

// First match wins: unfinished onboarding, a waitlisted user ("waitlist" exactly), no user, else
// the browser.
Screen chooseScreen(const ScreenInputs& inputs);

// The sign-in area shows the loading indicator while an attempt runs, else the age confirmation.
enum class SignInElement { loading, ageConfirm };
SignInElement signInElement(bool attemptRunning);

// The side area counts as collapsed strictly below 0.01; then the title strip is present.
bool sidebarCollapsed(double sidebarFraction);
// 0, or 9 while the side area is collapsed without full-content mode.
double browserLeadingInset(bool fullContentMode, double sidebarFraction);

// The theme picture covers the content area when turned by 45 degrees.
struct FrameSize {
    double width = 0;
    double height = 0;
};
FrameSize themePictureFrame(FrameSize content);

// ---- The sidebar ----

enum class SidebarBody { testingPanel, batchTestPanel, chatPane, list };

struct TabFacts {
    bool isBlankTab = true;
    bool hasUrl = false;
};

SidebarBody sidebarBody(WindowVariables::View activeView, bool showFullChat, TabFacts tab);
// The page card of the list body.
bool showsPageCard(bool showFullChat, TabFacts tab);

// ---- The page area ----

// The page is shown for a tab that is not blank and has an address, while the chat does not fill
// the area; otherwise the new-tab page.
bool pageIsShown(bool showFullChat, TabFacts tab);

// ---- The tool bar ----

struct ToolsBarInputs {
    bool isTestMode = false;
    bool hasDownloads = false;
    bool selectedTabIsBlank = true;
    bool selectedWebViewHasUrl = false;
    double width = 0;
};

struct ToolsBarLayout {
    bool internalButton = false;
    bool downloadsButton = false;
    bool fullChatToggle = false;
    bool compact = false; // titles hidden
};

ToolsBarLayout toolsBarLayout(const ToolsBarInputs& inputs);
constexpr double toolsBarCompactBelow = 350;

// ---- The new-tab page ----

enum class NewPageFace { greeting, panel };
NewPageFace newPageFace(bool isBlankTab, WindowVariables::View activeView);

// What the page does each time it comes on screen.
struct OnScreenPlan {
    bool setShowFullChat = false;
    bool clearChat = false; // only a blank tab's conversation is ever cleared
    bool fetchRecommendations = false;
};
// tab.hasUrl: the tab has an address or one is on its way (a page asked for at its creation).
OnScreenPlan newPageOnScreen(TabFacts tab, WindowVariables::View activeView);

// A reported page size is kept only for a width above 0 and below 10000.
bool acceptsPageSize(double width);

// Chips stand one under the other below 700.
constexpr double newPageNarrowBelow = 700;
bool chipsStacked(double pageWidth);
double chipWidth(double pageWidth, double quickJumpWidth);

// The suggestions of a recommendation text: one per non-empty line, numbering and a leading
// emoji short code removed, spaces and tabs trimmed, at least 6 characters, the first three.
std::vector<std::string> cleanSuggestions(std::string_view text);

// ---- The quick-actions strip ----

// The side area's share a panel control writes while it is collapsed.
constexpr double quickActionsReopenFraction = 0.2;

} // namespace kv::app
