/*
 * Generates the kit's style sheet and keeps it applied to the default screen. kitCss() puts the
 * colour definitions for one appearance in front of a fixed set of rules. installKitStyle() loads
 * that text into a single shared provider and reloads the same provider whenever the appearance
 * source reports a change.
 */
#include "app/ui/KitStyle.h"

#include "app/ui/Appearance.h"
#include "app/ui/SymbolIcons.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace kv::app {

namespace {

// Rules of the kit's widgets; colours only through the @kv_ names defined before them.
constexpr const char* kRules = R"css(
button.kv-button {
  min-width: 0; min-height: 0; padding: 8px; margin: 0;
  border: 0 solid transparent; border-radius: 5px; outline-color: transparent;
  box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; -gtk-icon-effect: none;
  background-color: transparent; background-image: none; background-clip: border-box;
  color: @theme_fg_color;
}
button.kv-button.big { padding: 10px; }
button.kv-button label { font-size: 12px; font-weight: normal; color: @theme_fg_color; }
button.kv-button image { color: @kv_icon_tint; opacity: 1; }
button.kv-button:disabled image { opacity: 0.3; }
button.kv-button:disabled label { color: @theme_fg_color; }

button.kv-button.ghost:hover { background-color: alpha(@kv_icon_tint, 0.15); }
button.kv-button.ghost.selected {
  background-image: linear-gradient(@kv_tab_selected_background, @kv_tab_selected_background);
}

button.kv-button.toolbar {
  border-width: 1px; background-clip: padding-box; background-color: @kv_quick_bar_background;
}
button.kv-button.toolbar:hover {
  background-image: linear-gradient(alpha(@kv_quick_bar_foreground, 0.1), alpha(@kv_quick_bar_foreground, 0.1));
}
button.kv-button.toolbar.selected {
  background-color: transparent;
  background-image: linear-gradient(@kv_quick_bar_background, @kv_quick_bar_background),
                    linear-gradient(to right, @kv_gradient_brand_1, @kv_gradient_brand_2, @kv_gradient_brand_3);
  background-clip: padding-box, border-box;
}
button.kv-button.toolbar.selected:hover {
  background-image: linear-gradient(alpha(@kv_quick_bar_foreground, 0.1), alpha(@kv_quick_bar_foreground, 0.1)),
                    linear-gradient(@kv_quick_bar_background, @kv_quick_bar_background),
                    linear-gradient(to right, @kv_gradient_brand_1, @kv_gradient_brand_2, @kv_gradient_brand_3);
  background-clip: padding-box, padding-box, border-box;
}

.kv-tooltip-bubble label { font-size: 12px; color: @theme_fg_color; }
.kv-tooltip-bubble.dark label { color: #ffffff; }

.kv-expanding-text-field, .kv-expanding-text-field text { background-color: transparent; }
.kv-placeholder { opacity: 0.5; }

button.kv-small-ghost, button.kv-small-ghost:hover, button.kv-small-ghost:active,
button.kv-small-ghost:checked, button.kv-small-ghost:disabled {
  min-width: 0; min-height: 0; padding: 0; margin: 0; border: none; border-radius: 0;
  outline-color: transparent; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none;
  -gtk-icon-effect: none; background-color: transparent; background-image: none; opacity: 1;
}
button.kv-small-ghost label { color: @theme_fg_color; }
button.kv-small-ghost image { color: @theme_fg_color; }
)css";

// Shared by installation and reloading. A non-null provider also marks the style as installed, and
// the appearance pointer is borrowed, not owned.
struct StyleState {
    Glib::RefPtr<Gtk::CssProvider> provider;
    AppearanceSource* appearance = nullptr;
};

// Created on first use and kept until the program exits, so the provider stays available for
// reloading.
StyleState& state() {
    static StyleState s;
    return s;
}

// Needs both members of the state set. It replaces the provider's whole content; GTK then restyles
// the widgets, so the provider needn't be added to the screen again.
void load() {
    auto& s = state();
    s.provider->load_from_data(kitCss(s.appearance->current()));
}

} // namespace

std::string kitCss(Appearance appearance) {
    std::string css;
    // One definition per catalogue colour. A name used in the rules but absent here would leave
    // its declaration without a valid colour.
    for (NamedColor color : allNamedColors())
        css += "@define-color " + cssName(color) + " " + cssColor(colorValue(color, appearance)) + ";\n";
    // The rules are the same text for each appearance; only the definitions above differ.
    css += kRules;
    return css;
}

// Only the first call's source is followed: a later call with another one returns early and leaves
// the first in charge.
void installKitStyle(AppearanceSource& appearance) {
    auto& s = state();
    // Runs on each call, ahead of the installed check, so it has to tolerate repetition.
    registerKitIcons();
    if (s.provider)
        return;
    s.provider = Gtk::CssProvider::create();
    // Must be set before load(), which reads the current appearance through this pointer.
    s.appearance = &appearance;
    load();
    // Application priority places these rules above the theme's, which is what lets them reset its
    // button padding, borders and shadows.
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), s.provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Connected once, thanks to the early return above; otherwise each change would rebuild the
    // sheet several times.
    appearance.changed().connect(&load);
}

} // namespace kv::app
