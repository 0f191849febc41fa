#pragma once
// The first onboarding page: the logo, "Kevolta for Linux", a line on what the browser does, and
// the "Get Started" image button, which starts the web sign-in. A success moves every window to
// the permissions page; a failure leaves the page as it is and says beside the button what failed
// and what to do; a closed sign-in window shows nothing. The button stays sensitive while a sign-in runs (the
// manager brings its open window forward). Main thread only.

#include "app/account/AuthenticationManager.h"
#include "app/gates/FittedImage.h"
#include "app/gates/ImageButton.h"
#include "app/gates/OnboardingPage.h"
#include "app/services/GlobalVariables.h"
#include "app/ui/ProblemNotice.h"

#include <memory>

namespace kv::app {

class OnboardingIntroView : public OnboardingPage {
public:
    OnboardingIntroView(GlobalVariables& globalVariables, AuthenticationManager& authenticationManager);
    ~OnboardingIntroView() override { *self_ = nullptr; }

    Gtk::Button& getStarted() { return getStarted_; }

private:
    GlobalVariables& globalVariables_;
    AuthenticationManager& authenticationManager_;
    FittedImage logo_;
    ImageButton getStarted_;
    ProblemNotice problem_{getStarted_};
    // Sign-ins ending after the view went find it empty.
    std::shared_ptr<OnboardingIntroView*> self_ = std::make_shared<OnboardingIntroView*>(this);
};

} // namespace kv::app
