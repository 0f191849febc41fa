/*
 * Derives light or dark from two GTK settings and reports when the answer changes. The constructor
 * reads the current value and listens to both settings; each notification reads them again and
 * emits only on a real change. Without default settings the answer is light and nothing is
 * connected.
 */
#include "app/ui/Appearance.h"

#include <gtk/gtk.h>

#include <string>

namespace kv::app {

// The preference wins outright; otherwise only the end of the name counts, case-sensitively.
// "Adwaita-dark" gives dark, while "dark" alone or "Dark-blue" gives light.
Appearance appearanceFromSettings(bool preferDark, std::string_view themeName) {
    auto endsWith = [&](std::string_view suffix) {
        // The size test must come first: for a name shorter than the suffix the subtraction would
        // wrap around and substr would throw.
        return themeName.size() >= suffix.size() &&
               themeName.substr(themeName.size() - suffix.size()) == suffix;
    };
    if (preferDark || endsWith("-dark") || endsWith(":dark"))
        return Appearance::dark;
    return Appearance::light;
}

GtkAppearance::GtkAppearance() {
    current_ = read();
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    preferHandler_ = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                                      G_CALLBACK(&GtkAppearance::onNotify), this);
    themeHandler_ =
        g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(&GtkAppearance::onNotify), this);
}

// Both handlers carry this as their data, while the settings object lives on, so they must be
// disconnected here. An id of 0 means never connected.
GtkAppearance::~GtkAppearance() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return;
    if (preferHandler_)
        g_signal_handler_disconnect(settings, preferHandler_);
    if (themeHandler_)
        g_signal_handler_disconnect(settings, themeHandler_);
}

// Leaves current_ alone; a changed property triggers onNotify, which updates it.
void GtkAppearance::preferDark(bool dark) {
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

Appearance GtkAppearance::read() const {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return Appearance::light;
    gboolean preferDark = FALSE;
    gchar* themeName = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName,
                 nullptr);
    // g_object_get returns a newly allocated string, so it is copied and then freed.
    const std::string name = themeName ? themeName : "";
    g_free(themeName);
    return appearanceFromSettings(preferDark, name);
}

void GtkAppearance::onNotify(void*, void*, void* self) {
    auto* appearance = static_cast<GtkAppearance*>(self);
    const Appearance now = appearance->read();
    // Switching between two light themes fires a notification but stops here.
    if (now == appearance->current_)
        return;
    // Stored before emitting, so that listeners already find the new value.
    appearance->current_ = now;
    appearance->changed_.emit();
}

} // namespace kv::app
