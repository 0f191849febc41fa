/*
 * Fills a vertical box with the browser's page area, stretched both ways.
 */
#include "app/shell/PlaceholderContent.h"

namespace kv::app {

// variables_ must stay declared before pageArea_, which reads the browser through it; the
// parameter is moved from by then.
PlaceholderContent::PlaceholderContent(std::shared_ptr<WindowVariables> variables)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), variables_(std::move(variables)),
      pageArea_(variables_->browser.get()) {
    Gtk::Widget* page = Glib::wrap(pageArea_.widget());
    page->set_hexpand(true);
    page->set_vexpand(true);
    pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
    show_all();
}

} // namespace kv::app
