#pragma once
// The texts of a settings sheet section: its heading with the explanation below it, and the
// wrapped, selectable labels the sections write their explanations and outcomes into.

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>

namespace kv::app {

// The label, left-aligned, wrapped at words (or inside a long address) and selectable.
Gtk::Label& wrapped(Gtk::Label& label);

// Packs the section's title and its explanation at the top of the section.
void packSectionHeading(Gtk::Box& section, const std::string& title, const std::string& explanation);

} // namespace kv::app
