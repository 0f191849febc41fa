#pragma once
// The rules of the first-run onboarding: the introduction signs the user in and moves every window
// to the permissions page; "Next" on that page, sensitive only while the session lets assistive
// technologies in, finishes onboarding for good and stops the trust polling. The page shown is the
// shared onboardingPage, so every window shows the same one. Main thread only.

#include "app/account/AuthenticationManager.h"
#include "app/services/GlobalVariables.h"

#include <functional>
#include <string_view>

namespace kv::app {

// Writes one line of progress (standard output in the program).
using ProgressLine = std::function<void(std::string_view)>;

// Which page view the container shows for onboardingPage; no step sets a page other than the two.
enum class OnboardingPageView { intro, permissions, none };
OnboardingPageView onboardingPageView(GlobalVariables::OnboardingPage page);

// The introduction's sign-in ended: the error's text, or "token: <redacted>" and the permissions
// page. The token itself is never written.
void completeIntroSignIn(const AuthenticationManager::SignInResult& result, GlobalVariables& globals,
                         const ProgressLine& write);

// "Next": onboardingFinished is stored, and the polling restarted, which only stops it now.
void finishOnboarding(GlobalVariables& globals);

// The allow button's text.
std::string_view allowLabel(bool hasAccessibilityAccess);

} // namespace kv::app
