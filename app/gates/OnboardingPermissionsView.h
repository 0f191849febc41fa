#pragma once
// The second onboarding page: why the browser needs the desktop's accessibility, a row with the
// "Allow" button (it reads "Allowed" once the session lets assistive technologies in, and is never
// made insensitive), and "Next", sensitive only while access is granted, which finishes onboarding.
// While access is not granted, a line says what is lost without it and how to get it later, beside
// "Continue without accessibility", which finishes onboarding too: a desktop that cannot let
// assistive technologies in does not hold the user here. All follow hasAccessibilityAccess, which
// the one-second polling keeps current. Main thread only.

#include "app/gates/FittedImage.h"
#include "app/gates/ImageButton.h"
#include "app/gates/OnboardingPage.h"
#include "app/services/GlobalVariables.h"

#include <gtkmm/button.h>

#include <functional>

namespace kv::app {

class OnboardingPermissionsView : public OnboardingPage {
public:
    // allow: what "Allow" does (the program passes allowAccessibility).
    OnboardingPermissionsView(GlobalVariables& globalVariables, std::function<void()> allow);
    ~OnboardingPermissionsView() override;

    Gtk::Button& allowButton() { return allow_; }
    Gtk::Button& next() { return next_; }
    Gtk::Button& continueWithout() { return continueWithout_; }

private:
    void follow(bool hasAccess);

    GlobalVariables& globalVariables_;
    std::function<void()> allowAction_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 20};
    FittedImage icon_;
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 15};
    Gtk::Label permission_;
    Gtk::Label detail_;
    Gtk::Button allow_;
    Gtk::Label without_;
    ImageButton next_;
    Gtk::Button continueWithout_;
    sigc::connection accessChanged_;
};

} // namespace kv::app
