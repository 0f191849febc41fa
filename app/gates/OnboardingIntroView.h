#pragma once
// The first onboarding page: the logo, "Kevolta for Linux", a line on what the browser does, and
// the "Get Started" image button, which moves every window on to the account step. Main thread only.

#include "app/gates/FittedImage.h"
#include "app/gates/ImageButton.h"
#include "app/gates/OnboardingPage.h"
#include "app/services/GlobalVariables.h"

namespace kv::app {

class OnboardingIntroView : public OnboardingPage {
public:
    explicit OnboardingIntroView(GlobalVariables& globalVariables);

    Gtk::Button& getStarted() { return getStarted_; }

private:
    GlobalVariables& globalVariables_;
    FittedImage logo_;
    ImageButton getStarted_;
};

} // namespace kv::app
