#include "app/gates/OnboardingFlow.h"
#include "app/gates/OnboardingSignInCompletion.h"

#include "platform/core/MainActor.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace kv::app {
namespace {

using Page = GlobalVariables::OnboardingPage;
using Result = AuthenticationManager::SignInResult;

const std::string token = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1In0.c2lnbmF0dXJl";

struct OnboardingFixture {
    OnboardingFixture() { platform::MainActor::adoptCurrentThread(); }
    ~OnboardingFixture() {
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
    }
    test::TempDir dir;
    platform::Settings settings{dir / "settings.json", platform::Settings::Options{std::chrono::hours(1)}};
    platform::MemorySecretStore secrets;
    GlobalVariables globals{settings, secrets, [](std::function<void(bool)>) {}};
    std::vector<std::string> lines;
    ProgressLine write = [this](std::string_view line) { lines.emplace_back(line); };

    bool storedFinished() {
        settings.flush();
        std::ifstream in(settings.path());
        return in && nlohmann::json::parse(in).value("onboardingFinished", false);
    }
};

Result failure(AuthError::Kind kind) {
    return std::unexpected(AuthError::ofKind(kind));
}

TEST(OnboardingFlowTest, TheAccountStepsSignInMovesToThePermissionsPageOnlyOnSuccess) {
    struct Case {
        const char* name;
        Result result;
        Page page;
        std::string line;
    };
    const Case cases[] = {
        {"closed window", failure(AuthError::Kind::cancelled), Page::signin,
         AuthError::ofKind(AuthError::Kind::cancelled).description},
        {"no token in the answer", failure(AuthError::Kind::failedToExtractToken), Page::signin,
         "Failed to extract token"},
        {"signed in", Result(token), Page::permissions, "token: <redacted>"},
    };
    for (const Case& c : cases) {
        OnboardingFixture f;
        openAccountStep(f.globals);
        handleOnboardingSignInResult(c.result, f.globals, f.write);
        EXPECT_EQ(f.globals.onboardingPage.get(), c.page) << c.name;
        ASSERT_EQ(f.lines.size(), 1u) << c.name;
        EXPECT_EQ(f.lines[0], c.line) << c.name;
        EXPECT_EQ(f.lines[0].find(token), std::string::npos) << c.name;
        // Signing in alone never finishes onboarding: the permission step follows.
        EXPECT_FALSE(f.globals.onboardingFinished()) << c.name;
        EXPECT_NE(f.globals.pollingTimer(), 0u) << c.name;
    }
}

TEST(OnboardingFlowTest, GetStartedThenAFailedSignInThenASuccessfulOneReachesThePermissionsPage) {
    OnboardingFixture f;
    EXPECT_EQ(onboardingPageView(f.globals.onboardingPage.get()), OnboardingPageView::intro);
    openAccountStep(f.globals);
    EXPECT_EQ(onboardingPageView(f.globals.onboardingPage.get()), OnboardingPageView::signin);
    handleOnboardingSignInResult(failure(AuthError::Kind::cancelled), f.globals, f.write);
    EXPECT_EQ(onboardingPageView(f.globals.onboardingPage.get()), OnboardingPageView::signin);
    handleOnboardingSignInResult(Result(token), f.globals, f.write);
    EXPECT_EQ(onboardingPageView(f.globals.onboardingPage.get()), OnboardingPageView::permissions);
}

TEST(OnboardingFlowTest, NextFinishesForGoodStopsThePollingAndAResetShowsThePageStillHeld) {
    OnboardingFixture f;
    handleOnboardingSignInResult(Result(token), f.globals, f.write);
    ASSERT_NE(f.globals.pollingTimer(), 0u);

    finishOnboarding(f.globals);
    EXPECT_TRUE(f.globals.onboardingFinished());
    EXPECT_TRUE(f.storedFinished());
    EXPECT_EQ(f.globals.pollingTimer(), 0u);

    // The developer reset clears the flag and restarts the polling; the page is not touched.
    f.globals.setOnboardingFinished(false);
    f.globals.startAccessibilityPolling();
    EXPECT_NE(f.globals.pollingTimer(), 0u);
    EXPECT_EQ(onboardingPageView(f.globals.onboardingPage.get()), OnboardingPageView::permissions);
}

TEST(OnboardingFlowTest, PagesAndTheAllowLabel) {
    EXPECT_EQ(onboardingPageView(Page::intro), OnboardingPageView::intro);
    EXPECT_EQ(onboardingPageView(Page::permissions), OnboardingPageView::permissions);
    EXPECT_EQ(onboardingPageView(Page::signin), OnboardingPageView::signin);
    EXPECT_EQ(allowLabel(false), "Allow");
    EXPECT_EQ(allowLabel(true), "Allowed");
}

TEST(OnboardingFlowTest, ASignInAfterOnboardingEndedLeavesItEndedAndThePollingStopped) {
    OnboardingFixture f;
    f.globals.setOnboardingFinished(true);
    f.globals.startAccessibilityPolling();
    handleOnboardingSignInResult(Result(token), f.globals, f.write);
    EXPECT_TRUE(f.globals.onboardingFinished());
    EXPECT_EQ(f.globals.pollingTimer(), 0u);
}

} // namespace
} // namespace kv::app
