#pragma once
// The plain controls of the panel's rows (besides TestingRow::addButton): icon buttons, text fields and a
// switch that follow a state field both ways (typing writes the field; a write from a test shows in the
// field). The bindings end with the controls.

#include "platform/core/Published.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>

#include <functional>
#include <string>
#include <string_view>

namespace kv::app {

// A button drawn as a named symbol; the text is its accessible name and tooltip.
Gtk::Button& addIconButton(Gtk::Box& row, const std::string& label, std::string_view symbol,
                           std::function<void()> action);
// A button with both the symbol and the text.
Gtk::Button& addLabelledIconButton(Gtk::Box& row, const std::string& label, std::string_view symbol,
                                   std::function<void()> action);
// A label packed into the row.
void addText(Gtk::Box& row, const std::string& text);

// A field bound to value; accessibleName names it for assistive technologies.
Gtk::Entry& addBoundEntry(Gtk::Box& row, platform::Published<std::string>& value,
                          const std::string& accessibleName, const std::string& placeholder = {});
// A check box bound to value.
Gtk::CheckButton& addBoundSwitch(Gtk::Box& row, platform::Published<bool>& value, const std::string& label);

} // namespace kv::app
