#pragma once
// The rules of the first-run onboarding: "Get Started" on the introduction opens the account step,
// whose sign-in moves every window on to the permissions page (OnboardingSignInCompletion.h); "Next"
// on that page, sensitive only while the session lets assistive technologies in, finishes
// onboarding for good and stops the trust polling. A desktop that cannot let them in does not hold
// the user there: the page also offers to go on without, which finishes onboarding the same way.
// The page shown is the shared onboardingPage, so every window shows the same one. Main thread only.

#include "app/services/GlobalVariables.h"

#include <functional>
#include <string_view>

namespace kv::app {

// Writes one line of progress (standard output in the program).
using ProgressLine = std::function<void(std::string_view)>;

// Which page view the container shows for onboardingPage.
enum class OnboardingPageView { intro, signin, permissions };
OnboardingPageView onboardingPageView(GlobalVariables::OnboardingPage page);

// "Get Started": the account step.
void openAccountStep(GlobalVariables& globals);

// "Next" (and going on without accessibility): onboardingFinished is stored, and the polling
// restarted, which only stops it now.
void finishOnboarding(GlobalVariables& globals);

// The allow button's text.
std::string_view allowLabel(bool hasAccessibilityAccess);

} // namespace kv::app
