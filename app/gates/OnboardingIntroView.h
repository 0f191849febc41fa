#pragma once
// The first onboarding page: the logo, "Kevolta for Linux", a line on what the browser does, and
// the "Get Started" image button, which starts the web sign-in. A success moves every window to
// the permissions page; a failure or a closed sign-in window leaves the page as it is and shows
// nothing. The button stays sensitive while a sign-in runs (the manager brings its open window
// forward). Main thread only.

#include "app/account/AuthenticationManager.h"
#include "app/gates/FittedImage.h"
#include "app/gates/ImageButton.h"
#include "app/gates/OnboardingPage.h"
#include "app/services/GlobalVariables.h"

namespace kv::app {

class OnboardingIntroView : public OnboardingPage {
public:
    OnboardingIntroView(GlobalVariables& globalVariables, AuthenticationManager& authenticationManager);

    Gtk::Button& getStarted() { return getStarted_; }

private:
    GlobalVariables& globalVariables_;
    AuthenticationManager& authenticationManager_;
    FittedImage logo_;
    ImageButton getStarted_;
};

} // namespace kv::app
