#include "app/gates/OnboardingFlow.h"

namespace kv::app {

OnboardingPageView onboardingPageView(GlobalVariables::OnboardingPage page) {
    switch (page) {
    case GlobalVariables::OnboardingPage::intro:
        return OnboardingPageView::intro;
    case GlobalVariables::OnboardingPage::permissions:
        return OnboardingPageView::permissions;
    case GlobalVariables::OnboardingPage::signin:
        return OnboardingPageView::none;
    }
    return OnboardingPageView::none;
}

void completeIntroSignIn(const AuthenticationManager::SignInResult& result, GlobalVariables& globals,
                         const ProgressLine& write) {
    if (!result) {
        write(result.error().description);
        return;
    }
    write("token: <redacted>");
    globals.onboardingPage.set(GlobalVariables::OnboardingPage::permissions);
}

void finishOnboarding(GlobalVariables& globals) {
    globals.setOnboardingFinished(true);
    globals.startAccessibilityPolling();
}

std::string_view allowLabel(bool hasAccessibilityAccess) {
    return hasAccessibilityAccess ? "Allowed" : "Allow";
}

} // namespace kv::app
