/*
 * Builds a centred column of a title and a wrapped notice. It connects no signals and changes
 * nothing after construction, so the view needs no reference to any shared state.
 */
#include "app/gates/WaitlistView.h"

#include "app/gates/GatesStyle.h"

#include <gtkmm/stylecontext.h>

namespace kv::app {

WaitlistView::WaitlistView() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10) {
    installGatesStyle();
    set_name("Waitlist");
    set_valign(Gtk::ALIGN_CENTER);
    set_halign(Gtk::ALIGN_CENTER);
    title_.get_style_context()->add_class("kv-gate-title");
    title_.set_margin_bottom(20);
    notice_.set_line_wrap(true);
    notice_.set_justify(Gtk::JUSTIFY_CENTER);
    pack_start(title_, Gtk::PACK_SHRINK);
    pack_start(notice_, Gtk::PACK_SHRINK);
    show_all();
}

} // namespace kv::app
