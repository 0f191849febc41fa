#include "app/gates/OnboardingFlow.h"

namespace kv::app {

OnboardingPageView onboardingPageView(GlobalVariables::OnboardingPage page) {
    switch (page) {
    case GlobalVariables::OnboardingPage::intro:
        return OnboardingPageView::intro;
    case GlobalVariables::OnboardingPage::signin:
        return OnboardingPageView::signin;
    case GlobalVariables::OnboardingPage::permissions:
        return OnboardingPageView::permissions;
    }
    return OnboardingPageView::intro;
}

void openAccountStep(GlobalVariables& globals) {
    globals.onboardingPage.set(GlobalVariables::OnboardingPage::signin);
}

void finishOnboarding(GlobalVariables& globals) {
    globals.setOnboardingFinished(true);
    globals.startAccessibilityPolling();
}

std::string_view allowLabel(bool hasAccessibilityAccess) {
    return hasAccessibilityAccess ? "Allowed" : "Allow";
}

} // namespace kv::app
