#pragma once
// The completion of the onboarding's account step: a failure writes the error's text and leaves
// everything as it was, the step on screen; a success writes "token: <redacted>" (never the token)
// and moves every window on to the permissions page, whose "Next" ends onboarding (OnboardingFlow.h),
// so that agents get their accessibility. Nothing here touches onboardingFinished or the trust
// polling. Main thread only.

#include "app/account/AuthenticationManager.h"
#include "app/gates/OnboardingFlow.h"
#include "app/services/GlobalVariables.h"

namespace kv::app {

void handleOnboardingSignInResult(const AuthenticationManager::SignInResult& result, GlobalVariables& globals,
                                  const ProgressLine& write);

} // namespace kv::app
