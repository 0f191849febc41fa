#include "app/gates/OnboardingIntroView.h"

#include "app/gates/OnboardingFlow.h"
#include "app/services/auth/StandardOutput.h"

namespace kv::app {

OnboardingIntroView::OnboardingIntroView(GlobalVariables& globalVariables,
                                         AuthenticationManager& authenticationManager)
    : OnboardingPage("Kevolta for Linux",
                     "Let your computer browse the internet for you. Surf the web like a pro."),
      globalVariables_(globalVariables), authenticationManager_(authenticationManager),
      logo_(FittedImage::Options{.image = NamedImage::logo, .height = 60}),
      getStarted_(NamedImage::getStarted, 45, "Get Started") {
    set_name("Onboarding introduction");
    logo_.set_halign(Gtk::ALIGN_START);
    logo_.set_margin_bottom(48);
    header().pack_start(logo_, Gtk::PACK_SHRINK);
    buttonRow().pack_start(getStarted_, Gtk::PACK_SHRINK);
    getStarted_.signal_clicked().connect([this] {
        // The globals outlive every window, and so this completion.
        GlobalVariables& globals = globalVariables_;
        authenticationManager_.signInWithWeb(
            [&globals, weak = std::weak_ptr(self_)](const AuthenticationManager::SignInResult& result) {
                completeIntroSignIn(result, globals, writeStandardOutputLine);
                const auto alive = weak.lock();
                if (result || !alive || !*alive)
                    return;
                if (const auto text = signInProblemText(result.error()))
                    (*alive)->problem_.show(*text);
            });
    });
    show_all();
}

} // namespace kv::app
