#include "app/gates/OnboardingSignInCompletion.h"

namespace kv::app {

void handleOnboardingSignInResult(const AuthenticationManager::SignInResult& result, GlobalVariables& globals,
                                  const ProgressLine& write) {
    if (!result) {
        write(result.error().description);
        return;
    }
    write("token: <redacted>");
    finishOnboarding(globals);
}

} // namespace kv::app
