#include "app/account/SignInView.h"

#include "app/account/AuthenticationManager.h"
#include "app/services/auth/StandardOutput.h"

namespace kv::app {

SignInView::SignInView(AuthenticationManager& manager)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), manager_(manager) {
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    button_.signal_clicked().connect([this] {
        manager_.signInWithWeb([](const AuthenticationManager::SignInResult& result) {
            writeStandardOutputLine(result ? std::string("token: <redacted>") : result.error().description);
        });
    });
    pack_start(button_, Gtk::PACK_SHRINK);
    rebuild();
    show_all_children();
}

std::string SignInView::label() const {
    const auto& user = manager_.user.get();
    return user && user->name ? *user->name : "Sign in";
}

void SignInView::rebuild() {
    button_.set_label(label());
}

} // namespace kv::app
