#pragma once
// The onboarding's account step, between the introduction and the permissions page: why an account
// is needed and a "Continue to sign-in" button that starts the web sign-in. A success moves every window on
// to the permissions page; a failure leaves the step on screen and says beside the button what failed and
// what to do; a closed sign-in window shows nothing. The button stays sensitive while a sign-in runs (the
// manager brings its open window forward). On a desktop without a keyring the step says, before the
// sign-in, that it will be kept for this session only (SessionSignInNotice.h). Main thread only.

#include "app/account/AuthenticationManager.h"
#include "app/account/SessionSignInNotice.h"
#include "app/gates/OnboardingPage.h"
#include "app/services/GlobalVariables.h"
#include "app/ui/ProblemNotice.h"

#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <memory>

namespace kv::app {

class OnboardingSignInView : public OnboardingPage {
public:
    // sessionSecrets: the program's secret store, asked whether a keyring runs; none: not asked.
    OnboardingSignInView(GlobalVariables& globalVariables, AuthenticationManager& authenticationManager,
                         platform::SessionSecretStore* sessionSecrets);
    ~OnboardingSignInView() override { *self_ = nullptr; }

    Gtk::Button& signIn() { return signIn_; }

private:
    GlobalVariables& globalVariables_;
    AuthenticationManager& authenticationManager_;
    Gtk::Label detail_;
    SessionSignInNotice keyringNotice_;
    Gtk::Button signIn_;
    ProblemNotice problem_{signIn_};
    // Sign-ins ending after the view went find it empty.
    std::shared_ptr<OnboardingSignInView*> self_ = std::make_shared<OnboardingSignInView*>(this);
};

} // namespace kv::app
