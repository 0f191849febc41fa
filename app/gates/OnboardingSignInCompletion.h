#pragma once
// The completion of a sign-in step that ends onboarding by itself: a failure writes the error's
// text and leaves everything as it was; a success writes "token: <redacted>" (never the token),
// stores onboardingFinished and restarts the trust polling, which stops it. The window flow of
// this program signs in on the introduction page and ends onboarding at the permission step
// instead (OnboardingFlow.h), so that agents get their accessibility; this handler serves a caller
// that has no permission step. Main thread only.

#include "app/account/AuthenticationManager.h"
#include "app/gates/OnboardingFlow.h"
#include "app/services/GlobalVariables.h"

namespace kv::app {

void handleOnboardingSignInResult(const AuthenticationManager::SignInResult& result, GlobalVariables& globals,
                                  const ProgressLine& write);

} // namespace kv::app
