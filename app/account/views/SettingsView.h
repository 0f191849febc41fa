#pragma once
// The settings sheet of the chat panel: who is signed in ("User Profile"), the key panel and
// "Close". presentSettingsSheet shows it as a modal dialog over the window and "Close" dismisses it;
// the sheet is made anew each time it is presented.
// Main thread only.

#include "app/account/views/AccountSession.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class GlobalVariables;

struct SettingsProfileRows {
    std::string name;  // the user's name, else "Unnamed user"
    std::string email; // the user's e-mail, else "No email"
    friend bool operator==(const SettingsProfileRows&, const SettingsProfileRows&) = default;
};
SettingsProfileRows settingsProfileRows(const std::optional<KevoltaUser>& user);

class SettingsView : public Gtk::Box {
public:
    SettingsView(AccountSession& account, GlobalVariables& globals, std::function<void()> dismiss);
    ~SettingsView() override;

private:
    void showProfile();

    AccountSession& account_;
    std::function<void()> dismiss_;
    Gtk::Label name_;
    Gtk::Label email_;
    sigc::connection userConnection_;
};

// Presents the sheet modally over parent; the dialog goes when it is closed.
void presentSettingsSheet(Gtk::Window& parent, AccountSession& account, GlobalVariables& globals);

} // namespace kv::app
