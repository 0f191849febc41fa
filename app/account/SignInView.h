#pragma once
// One button that starts the web sign-in: it reads the signed-in user's name, or "Sign in". The view
// does not follow the sign-in manager; the enclosing view rebuilds it (or calls rebuild()) when the
// user changes. A click writes "token: <redacted>" or the error's text to standard output when the
// sign-in ends, and a failure the user did not choose is shown beside the button; the rest of the
// interface follows the manager's `state` and `user`. Main thread only.

#include "app/ui/ProblemNotice.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <memory>
#include <string>

namespace kv::app {

class AuthenticationManager;

class SignInView : public Gtk::Box {
public:
    explicit SignInView(AuthenticationManager& manager);
    ~SignInView() override { *self_ = nullptr; }

    // Reads the label from the manager again.
    void rebuild();
    std::string label() const;

private:
    AuthenticationManager& manager_;
    Gtk::Button button_;
    ProblemNotice problem_{button_};
    // Sign-ins ending after the view went find it empty.
    std::shared_ptr<SignInView*> self_ = std::make_shared<SignInView*>(this);
};

} // namespace kv::app
