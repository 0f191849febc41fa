// A person at the account badge, its quick settings and the memo panel in the view host, over the
// application's real settings, theme service, network monitor and back-end client (pointed at the
// loopback stub). Screenshots of the popover in light and dark and of the memo panel are saved for
// review.

#include "platform/input/Keysym.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::keysym;

// Each test starts its own host through this helper, so no state carries over from one test to the
// next. The view name picks the screen and, in the signed-in variants, the account state too.
// "Account" is given twice, as the host's own title and as the window title handed to the driver;
// change both together.
std::unique_ptr<AppDriver> startHost(const char* view, const char* appearance = "light") {
    return AppDriver::start({.program = uiKitHostProgram(),
                             .arguments = {"--show", view, "--appearance", appearance, "--title", "Account"},
                             .stub = StubBackend::start,
                             .windowTitle = "Account"});
}

// Finds a widget that is on screen (a closed popover keeps its children in the tree).
std::optional<FoundWidget> shown(AppDriver& app, const std::string& role, const std::string& name,
                                 std::chrono::milliseconds timeout = 10s) {
    // The default of 10s suits widgets that must turn up. Checks for absence pass a short timeout
    // instead, since a widget that is rightly missing would use up the whole wait.
    return app.find(role, name, timeout, Presence::onScreen);
}

// Empties the focused one-line field.
void clearField(AppDriver& app) {
    // Backspace deletes to the left, so the caret has to be behind the last character first. The
    // ASSERT macros need a void function, and a failure here leaves only this helper: the calling
    // test records it and carries on.
    ASSERT_TRUE(app.press(keys::End));
    // Six presses empty a value of up to six characters; on a shorter one the surplus presses find
    // nothing left to delete. A field that can hold more needs a higher count.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(app.press(keys::BackSpace));
}

TEST(AccountViewsDesktopTest, SignedOutBadgeOffersSignInAndLogOutReturnsToIt) {
    KV_REQUIRE_DESKTOP();
    auto app = startHost("account-badge");
    auto badge = shown(*app, "AXButton", "Account");
    ASSERT_TRUE(badge) << app->describeTree();
    ASSERT_TRUE(app->click(*badge));
    auto signIn = shown(*app, "AXButton", "Sign in");
    ASSERT_TRUE(signIn) << app->describeTree();
    // "Sign in" has been found by now, so the popover is already open and 300ms is enough to show
    // that these rows are absent.
    EXPECT_FALSE(shown(*app, "AXButton", "Log out", 300ms)) << "no log-out while signed out";
    EXPECT_FALSE(shown(*app, "AXCheckBox", "Single-agent mode (S0)", 300ms))
        << "no agent rows while signed out";
    EXPECT_TRUE(shown(*app, "AXButton", "Sunset")) << "the theme row shows signed out too";

    ASSERT_TRUE(app->click(*signIn));
    // Waiting for the event first separates a click that never reached the account code from a
    // popover that failed to redraw.
    ASSERT_TRUE(app->process().waitForEvent({{"event", "account"}, {"action", "signIn"}}));
    EXPECT_TRUE(shown(*app, "AXStaticText", "Ann Example")) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", "ann@example.org"));
    auto logOut = shown(*app, "AXButton", "Log out");
    ASSERT_TRUE(logOut) << app->describeTree();
    ASSERT_TRUE(app->click(*logOut));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "account"}, {"action", "signOut"}}));
    // The badge is not clicked again after logging out, so the open popover itself has to swap its
    // rows back to the signed-out ones.
    EXPECT_TRUE(shown(*app, "AXButton", "Sign in")) << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXStaticText", "Ann Example", 300ms));
}

// One long session in which the steps build on each other: the popover stays open throughout, and
// the limit typed in one step is what the next step clears. Moving a step means checking what it
// inherits.
TEST(AccountViewsDesktopTest, QuickSettingsOfASignedInUser) {
    KV_REQUIRE_DESKTOP();
    auto app = startHost("account-badge-signed-in");
    // No picture: the name's first letter, as written.
    auto initial = shown(*app, "AXStaticText", "a");
    ASSERT_TRUE(initial) << app->describeTree();
    ASSERT_TRUE(app->click(*initial));
    ASSERT_TRUE(shown(*app, "AXStaticText", "ann")) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", "ann@example.org"));
    // The host has no back end to answer the ping: the row shows one of its honest states, whichever
    // it reaches first.
    const char* pingStates[] = {
        "Ping 0ms", "Ping No connection", "Ping \u2026",
        "Ping failed: the back end did not answer. Check the connection or choose another server."};
    // Each round asks for all four texts without waiting on any of them. Calling shown() for one
    // after another could spend its full timeout on a state that has already passed.
    EXPECT_TRUE(eventually(
        [&] {
            for (const char* state : pingStates)
                if (!app->findAll("AXStaticText", state, Presence::onScreen).empty())
                    return true;
            return false;
        },
        10s))
        << app->describeTree();
    EXPECT_FALSE(app->screenshot("quick-settings-light").empty());

    // S1 on: the single-agent mode goes off.
    auto multi = shown(*app, "AXCheckBox", "Multi-agent mode (S1)");
    ASSERT_TRUE(multi) << app->describeTree();
    ASSERT_TRUE(app->click(*multi));
    // A single click has to write three settings: the two-level planner turns true while both
    // single-agent flags turn false. Checking only the first would miss modes left on together.
    EXPECT_TRUE(
        app->process().waitForEvent({{"event", "setting"}, {"key", "use2LevelPlanner"}, {"value", true}}));
    EXPECT_TRUE(
        app->process().waitForEvent({{"event", "setting"}, {"key", "isSystem1Enabled"}, {"value", false}}));
    EXPECT_TRUE(
        app->process().waitForEvent({{"event", "setting"}, {"key", "isSystem2Enabled"}, {"value", false}}));

    // Parallel browsing on, then 3 typed into the limit.
    auto parallel = shown(*app, "AXCheckBox", "Allow parallel browsing");
    ASSERT_TRUE(parallel);
    ASSERT_TRUE(app->click(*parallel));
    ASSERT_TRUE(
        app->process().waitForEvent({{"event", "setting"}, {"key", "allowSubtasks"}, {"value", true}}));
    auto field = shown(*app, "AXTextField", "Max parallelism");
    ASSERT_TRUE(field) << app->describeTree();
    // clearField and type send keys without naming a widget, so the field must hold the focus
    // before either is called.
    ASSERT_TRUE(app->clickToFocus(*field));
    clearField(*app);
    ASSERT_TRUE(app->type("3"));
    // No Enter is pressed: typing the digit alone must bring the limit 3 to the running scheduler
    // as well as to the stored setting.
    EXPECT_TRUE(app->process().waitForEvent({{"event", "scheduler"}, {"limit", 3}}));
    EXPECT_TRUE(app->process().waitForEvent({{"event", "setting"}, {"key", "maxParallelism"}, {"value", 3}}));

    // A minus sign is refused: the stored limit stays 3.
    clearField(*app);
    ASSERT_TRUE(app->type("-4"));
    // A refused value gives no event to wait for, so the test allows a fixed time in which a wrong
    // one could still arrive.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(app->process().eventsMatching({{"event", "scheduler"}, {"limit", -4}}).empty());

    // Sunset: the blue ring moves there.
    auto sunset = shown(*app, "AXButton", "Sunset");
    ASSERT_TRUE(sunset);
    ASSERT_TRUE(app->click(*sunset));
    EXPECT_TRUE(app->process().waitForEvent({{"event", "theme"}, {"theme", "sunset"}}));
    // The event reports the choice of theme, not that the window has been redrawn, hence the short
    // pause before the picture.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(app->screenshot("quick-settings-sunset").empty());

    auto logOut = shown(*app, "AXButton", "Log out");
    ASSERT_TRUE(logOut);
    ASSERT_TRUE(app->click(*logOut));
    EXPECT_TRUE(shown(*app, "AXButton", "Sign in")) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXButton", "Account")) << "the badge went back to the signed-out button";
}

TEST(AccountViewsDesktopTest, TwoClicksOpenAndCloseThePopover) {
    KV_REQUIRE_DESKTOP();
    auto app = startHost("account-badge-signed-in");
    auto initial = shown(*app, "AXStaticText", "a");
    ASSERT_TRUE(initial) << app->describeTree();
    ASSERT_TRUE(app->click(*initial));
    ASSERT_TRUE(shown(*app, "AXButton", "Log out"));
    // This reuses the position found before the popover opened, so the badge must stay in place
    // and clickable while the popover is up.
    ASSERT_TRUE(app->click(*initial));
    // With 0ms each round is a quick look, and eventually() does the waiting. The default timeout
    // would hold up a single round for as long as the button is missing.
    EXPECT_TRUE(eventually([&] { return !shown(*app, "AXButton", "Log out", 0ms); }, 10s))
        << app->describeTree();
}

TEST(AccountViewsDesktopTest, DarkPopoverScreenshot) {
    KV_REQUIRE_DESKTOP();
    auto app = startHost("account-badge-signed-in", "dark");
    auto initial = shown(*app, "AXStaticText", "a");
    ASSERT_TRUE(initial) << app->describeTree();
    ASSERT_TRUE(app->click(*initial));
    ASSERT_TRUE(shown(*app, "AXButton", "Log out"));
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(app->screenshot("quick-settings-dark").empty());
}

TEST(AccountViewsDesktopTest, ComposingAMemoWithAMaskedValue) {
    KV_REQUIRE_DESKTOP();
    auto app = startHost("memo-panel");
    ASSERT_TRUE(shown(*app, "AXStaticText", "Memos are reset upon restarting the app."));
    auto newMemo = shown(*app, "AXStaticText", "New Memo");
    ASSERT_TRUE(newMemo) << app->describeTree();
    ASSERT_TRUE(app->click(*newMemo));
    auto addPair = shown(*app, "AXButton", "Add a pair");
    ASSERT_TRUE(addPair) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXButton", "Save"));
    EXPECT_TRUE(shown(*app, "AXButton", "Discard"));
    EXPECT_FALSE(shown(*app, "AXStaticText", "New Memo", 300ms)) << "the row gives way to the new card";

    ASSERT_TRUE(app->click(*addPair));
    // The button is named after what a click will do, so its name reveals the state: "Hide value"
    // means the value is readable, "Show value" that it is masked. A new pair therefore starts out
    // readable.
    auto hide = shown(*app, "AXButton", "Hide value");
    ASSERT_TRUE(hide) << app->describeTree();
    ASSERT_TRUE(app->click(*hide)); // masked
    auto reveal = shown(*app, "AXButton", "Show value");
    ASSERT_TRUE(reveal) << app->describeTree();
    ASSERT_TRUE(app->click(*reveal)); // shown again
    // Looked up afresh, because the button changes its name with every toggle.
    hide = shown(*app, "AXButton", "Hide value");
    ASSERT_TRUE(hide);
    ASSERT_TRUE(app->click(*hide)); // masked for good

    auto save = shown(*app, "AXButton", "Save");
    ASSERT_TRUE(save);
    // Nothing was typed into the pair, so saving also has to accept an empty one and keep its
    // mask.
    ASSERT_TRUE(app->click(*save));
    EXPECT_TRUE(shown(*app, "AXStaticText", "Now")) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXButton", "Open and fill"));
    EXPECT_TRUE(shown(*app, "AXButton", "Show value")) << "the mask outlives the edit";
    EXPECT_TRUE(shown(*app, "AXStaticText", "New Memo")) << "the row is back";
    EXPECT_FALSE(app->screenshot("memo-panel").empty());

    // Open and fill: the panel's tab shows the memo's page, so it is filled there 0.1 s later.
    auto fill = shown(*app, "AXButton", "Open and fill");
    ASSERT_TRUE(app->click(*fill));
    EXPECT_TRUE(app->process().waitForEvent(
        {{"event", "fill"}, {"url", "http://127.0.0.1:8001/login.html"}, {"continuous", true}}));
    // Checked only after the fill event has come in, so an open sent ahead of it would already be
    // on record.
    EXPECT_TRUE(app->process().eventsMatching({{"event", "open"}}).empty());
}

// A missing name is replaced by a placeholder, while the email row still shows the real address.
TEST(AccountViewsDesktopTest, SettingsSheetRowsWithoutAName) {
    KV_REQUIRE_DESKTOP();
    auto app = startHost("settings-sheet");
    EXPECT_TRUE(shown(*app, "AXStaticText", "User Name: Unnamed user")) << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", "User Email: ann@example.org"));
    auto close = shown(*app, "AXButton", "Close");
    ASSERT_TRUE(close);
    ASSERT_TRUE(app->click(*close));
    EXPECT_TRUE(app->process().waitForEvent({{"event", "dismiss"}}));
}

} // namespace
} // namespace kv::test
