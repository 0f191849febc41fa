/*
 * Joins the stored theme and the current appearance into one published picture. Both a change of
 * appearance and a choice of theme end in recompute, which reads the two afresh and keeps no copy.
 */
#include "app/ui/ThemeService.h"

#include "platform/settings/Settings.h"

#include <glibmm/main.h>

namespace kv::app {

ThemeService::ThemeService(platform::Settings& settings, AppearanceSource& appearance, Start start)
    : settings_(settings), appearance_(appearance) {
    // The class is sigc::trackable, so this connection and the idle one below end with the
    // service.
    appearance_.changed().connect(sigc::mem_fun(*this, &ThemeService::recompute));
    if (start == Start::now)
        recompute();
    else
        Glib::signal_idle().connect_once(sigc::mem_fun(*this, &ThemeService::recompute));
}

Theme ThemeService::currentTheme() const {
    const auto stored = settings_.string(settingsKey);
    return stored ? themeOrDefault(std::string_view(*stored)) : Theme::cold;
}

void ThemeService::setCurrentTheme(Theme theme) {
    // Stored first, because recompute reads the theme back from the settings.
    settings_.set(settingsKey, std::string(toString(theme)));
    recompute();
}

void ThemeService::recompute() {
    themeImage.set(ThemePicture{themePicture(currentTheme(), appearance_.current())});
}

} // namespace kv::app
