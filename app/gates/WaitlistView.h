#pragma once
// The notice a signed-in user sees while the account waits for admission: "Welcome to Kevolta" and
// one line of text, nothing to press. Main thread only.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

namespace kv::app {

class WaitlistView : public Gtk::Box {
public:
    WaitlistView();

private:
    Gtk::Label title_{"Welcome to Kevolta"};
    Gtk::Label notice_{"You're currently in the waitlist, please contact Kevolta Team for more information."};
};

} // namespace kv::app
