/*
 * Turns a border colour into a style class whose CSS rule is installed once for the default
 * screen. A function-level map from colour text to class name is the only state, so a repeated
 * colour returns early without touching GTK.
 */
#include "app/conversation/markdown/TableBorderStyles.h"

#include <gdkmm/screen.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <map>

namespace kv::app {

std::string TableBorderStyles::classFor(const std::string& cssColor) {
    static std::map<std::string, std::string> classes;
    if (auto found = classes.find(cssColor); found != classes.end())
        return found->second;
    // Numbered by the map's size, and entries are never removed, so names stay unique: the first
    // colour gets kv-md-border-0, the second kv-md-border-1.
    const std::string name = "kv-md-border-" + std::to_string(classes.size());
    const std::string table = ".kv-md-table." + name + " .kv-md-cell";
    const std::string border = "1px solid " + cssColor;
    auto provider = Gtk::CssProvider::create();
    try {
        // A cell draws just its top and left edges, so neighbours don't double a line; the last
        // column and last row close the outline.
        provider->load_from_data(table + " { border-top: " + border + "; border-left: " + border +
                                 "; padding: 4px 8px; }\n" + table +
                                 ".kv-md-last-column { border-right: " + border + "; }\n" + table +
                                 ".kv-md-last-row { border-bottom: " + border + "; }\n");
    } catch (const Glib::Error&) {
        // A colour the style language does not know: the cells keep the theme's look.
    }
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // A colour that failed to parse is remembered too, so it isn't parsed again.
    classes.emplace(cssColor, name);
    return name;
}

} // namespace kv::app
