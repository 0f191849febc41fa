#pragma once
// The developer settings form: thirty rows of pickers, switches, the back-end environment buttons,
// the integer fields, the provider key fields and the system-prompt editor, in a 600 × 600 area
// that scrolls vertically. Every change is kept the moment it is made (DevelopSettings); there is no
// save or cancel.
//
// The key fields are masked, with a button in the field that shows or hides the key.
//
// Main thread only.

#include "app/devtools/DevelopSettings.h"

#include <gtkmm/checkbutton.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <string>
#include <vector>

namespace Gtk {
class Box;
class Widget;
} // namespace Gtk

namespace kv::app {

class DevelopSettingsView : public Gtk::ScrolledWindow {
public:
    explicit DevelopSettingsView(DevelopSettingsServices services);

private:
    void addAgentPickers(Gtk::Box& form);
    void addSwitches(Gtk::Box& form);
    void addEnvironmentRows(Gtk::Box& form);
    void addIntegerFields(Gtk::Box& form);
    void addKeyFields(Gtk::Box& form);
    void addPromptEditor(Gtk::Box& form);
    Gtk::CheckButton& addCheckBox(Gtk::Box& form, const char* label, bool active,
                                  std::function<void(bool)> changed);
    void alwaysUseOsControllerToggled(bool on);

    DevelopSettings settings_;
    Gtk::CheckButton* allowForegroundControl_ = nullptr;
    bool updating_ = false;
};

} // namespace kv::app
