/*
 * Installs style sheets on the default screen and remembers which ones have been added.
 */
#include "app/ui/ViewStyleSheet.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <set>

namespace kv::app {

void addViewStyleSheet(const char* css) {
    // Keyed by address, not content: the same text at two addresses is added twice. A sheet enters
    // the set after it was installed, so failures can be retried.
    static std::set<const char*> added;
    if (added.count(css))
        return;
    auto screen = Gdk::Screen::get_default();
    if (!screen)
        return;
    auto provider = Gtk::CssProvider::create();
    try {
        provider->load_from_data(css);
    } catch (const Glib::Error&) {
        return;
    }
    Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    added.insert(css);
}

} // namespace kv::app
