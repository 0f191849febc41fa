/*
 * Gives section texts one common look; the labels made here are managed, so the section they are
 * packed into owns them.
 */
#include "app/account/views/SettingsSectionText.h"

namespace kv::app {

Gtk::Label& wrapped(Gtk::Label& label) {
    label.set_xalign(0);
    label.set_line_wrap(true);
    // Breaks inside a word only when it does not fit on a line.
    label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label.set_selectable(true);
    return label;
}

void packSectionHeading(Gtk::Box& section, const std::string& title, const std::string& explanation) {
    auto& heading = *Gtk::make_managed<Gtk::Label>(title);
    heading.get_style_context()->add_class("kv-settings-title");
    heading.set_xalign(0);
    section.pack_start(heading, Gtk::PACK_SHRINK);
    section.pack_start(wrapped(*Gtk::make_managed<Gtk::Label>(explanation)), Gtk::PACK_SHRINK);
}

} // namespace kv::app
