#pragma once
// The navigation views' look: one style sheet (rules over the kit's named colours, KitStyle.h) and
// the small widget pieces every row shares. Main thread only.

#include "app/navigation/TabListRows.h"

#include <gtkmm/image.h>
#include <gtkmm/widget.h>

#include <string_view>

namespace kv::app {

// Adds the navigation rules to the default screen once.
void installNavigationStyle();

// A symbol of the kit's table (SymbolIcons.h) drawn at pixels × pixels.
Gtk::Image* symbolImage(std::string_view symbol, int pixels);

// The 16 × 16 icon of a tab: its favicon, the application's logo, or none (nullptr).
Gtk::Widget* tabIconWidget(TabIcon icon, const BrowserTab& tab);

// Adds or removes a style class.
void setStyleClass(Gtk::Widget& widget, const char* name, bool on);

} // namespace kv::app
