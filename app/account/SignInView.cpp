/*
 * Starts the manager's web sign-in on a click and turns the result into a line on standard output
 * and, for some errors, a notice at the button.
 */
#include "app/account/SignInView.h"

#include "app/account/AuthenticationManager.h"
#include "app/services/auth/StandardOutput.h"

namespace kv::app {

SignInView::SignInView(AuthenticationManager& manager)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), manager_(manager) {
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    button_.signal_clicked().connect([this] {
        // The view may be gone when the sign-in ends.
        manager_.signInWithWeb([weak =
                                    std::weak_ptr(self_)](const AuthenticationManager::SignInResult& result) {
            writeStandardOutputLine(result ? std::string("token: <redacted>") : result.error().description);
            // The lock fails once self_ is gone; the null test covers the time between the
            // destructor's body and that.
            const auto alive = weak.lock();
            if (result || !alive || !*alive)
                return;
            // An error without a problem text goes to standard output only.
            if (const auto text = signInProblemText(result.error()))
                (*alive)->problem_.show(*text);
        });
    });
    pack_start(button_, Gtk::PACK_SHRINK);
    rebuild();
    show_all_children();
}

// A user without a name reads "Sign in" too.
std::string SignInView::label() const {
    const auto& user = manager_.user.get();
    return user && user->name ? *user->name : "Sign in";
}

void SignInView::rebuild() {
    button_.set_label(label());
}

} // namespace kv::app
