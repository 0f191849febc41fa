/*
 * Turns the outcome of a web sign-in into one output line and, on success only, a change of the
 * shared onboarding page.
 */
#include "app/gates/OnboardingSignInCompletion.h"

namespace kv::app {

void handleOnboardingSignInResult(const AuthenticationManager::SignInResult& result, GlobalVariables& globals,
                                  const ProgressLine& write) {
    if (!result) {
        write(result.error().description);
        return;
    }
    write("token: <redacted>");
    globals.onboardingPage.set(GlobalVariables::OnboardingPage::permissions);
}

} // namespace kv::app
