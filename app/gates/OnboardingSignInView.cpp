/*
 * Lays out the account step and ties its button to the web sign-in. A click hands the manager a
 * completion that may run after the view is gone, so it holds the globals by reference and the
 * view only through a weak pointer. The outcome is handled first, whatever became of the view.
 */
#include "app/gates/OnboardingSignInView.h"

#include "app/gates/OnboardingSignInCompletion.h"
#include "app/services/auth/StandardOutput.h"

#include <gtkmm/stylecontext.h>

namespace kv::app {

OnboardingSignInView::OnboardingSignInView(GlobalVariables& globalVariables,
                                           AuthenticationManager& authenticationManager,
                                           platform::SessionSecretStore* sessionSecrets)
    : OnboardingPage("Sign in to Kevolta", "One account for the browser and its agent."),
      globalVariables_(globalVariables), authenticationManager_(authenticationManager),
      detail_("A window opens with the sign-in page; it closes by itself once you are signed in."),
      keyringNotice_(sessionSecrets), signIn_("Continue to sign-in") {
    set_name("Onboarding sign-in");
    subtitle().set_margin_bottom(40);
    detail_.set_xalign(0);
    detail_.set_line_wrap(true);
    detail_.set_max_width_chars(40);
    detail_.get_style_context()->add_class("kv-permission-detail");
    content().pack_start(detail_, Gtk::PACK_SHRINK);
    keyringNotice_.set_max_width_chars(40);
    keyringNotice_.set_margin_top(12);
    keyringNotice_.get_style_context()->add_class("kv-permission-detail");
    content().pack_start(keyringNotice_, Gtk::PACK_SHRINK);
    signIn_.set_relief(Gtk::RELIEF_NONE);
    signIn_.get_style_context()->add_class("kv-allow-button");
    signIn_.get_style_context()->add_class("kv-onboarding-sign-in");
    signIn_.set_size_request(90, 35);
    buttonRow().pack_start(signIn_, Gtk::PACK_SHRINK);
    signIn_.signal_clicked().connect([this] {
        // The globals outlive every window, and so this completion.
        GlobalVariables& globals = globalVariables_;
        authenticationManager_.signInWithWeb(
            [&globals, weak = std::weak_ptr(self_)](const AuthenticationManager::SignInResult& result) {
                // Comes before the check for the view: a sign-in that succeeds after the view went
                // still moves the onboarding on.
                handleOnboardingSignInResult(result, globals, writeStandardOutputLine);
                const auto alive = weak.lock();
                // The lock can succeed while the view's members are being destroyed; the
                // destructor has by then set the inner pointer to null, hence both tests.
                if (result || !alive || !*alive)
                    return;
                // An error without a text leaves the notice untouched.
                if (const auto text = signInProblemText(result.error()))
                    (*alive)->problem_.show(*text);
            });
    });
    show_all();
}

} // namespace kv::app
