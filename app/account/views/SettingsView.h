#pragma once
// The settings sheet: three sections, "Account" (who is signed in, "User Profile", and the key
// panel), "Browsing" (the address bar's search engine, SearchEngineSettingsView) and "Model" (the
// user's own model, ModelSettingsView), each scrolling within the sheet, and "Close".
// presentSettingsSheet shows it as a modal dialog of one size over the window at the section asked
// for, and "Close" dismisses it; the sheet is made anew each time it is presented.
// Main thread only.

#include "app/account/views/AccountSession.h"
#include "app/account/views/ModelSettingsView.h"
#include "app/account/views/SettingsSection.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/notebook.h>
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

struct SettingsSheetServices {
    AccountSession& account;
    GlobalVariables& globals;
    ModelSettingsServices model;
};

class SettingsView : public Gtk::Box {
public:
    SettingsView(SettingsSheetServices services, SettingsSection section, std::function<void()> dismiss);
    ~SettingsView() override;

    SettingsSection section() const;

private:
    Gtk::Box& accountSection(GlobalVariables& globals);
    void showProfile();

    AccountSession& account_;
    std::function<void()> dismiss_;
    Gtk::Notebook sections_;
    Gtk::Label name_;
    Gtk::Label email_;
    sigc::connection userConnection_;
};

// Presents the sheet modally over parent at section; the dialog goes when it is closed.
void presentSettingsSheet(Gtk::Window& parent, SettingsSheetServices services, SettingsSection section);

} // namespace kv::app
