#pragma once
// Whether the application is drawn light or dark, and the news when that changes. GTK 3 has no
// system appearance of its own: the desktop's choice reaches us as the settings
// "gtk-application-prefer-dark-theme" and "gtk-theme-name" (a theme named "...-dark" or "...:dark").

#include "app/ui/AssetCatalogue.h"

#include <sigc++/signal.h>

#include <string_view>

namespace kv::app {

class AppearanceSource {
public:
    virtual ~AppearanceSource() = default;
    virtual Appearance current() const = 0;
    // Emitted after every change of current().
    sigc::signal<void()>& changed() { return changed_; }

protected:
    sigc::signal<void()> changed_;
};

// Dark when dark is preferred or the theme's name says dark.
Appearance appearanceFromSettings(bool preferDark, std::string_view themeName);

// The appearance of the default GtkSettings; main thread, after GTK is initialised.
class GtkAppearance final : public AppearanceSource {
public:
    GtkAppearance();
    ~GtkAppearance() override;
    GtkAppearance(const GtkAppearance&) = delete;
    GtkAppearance& operator=(const GtkAppearance&) = delete;

    Appearance current() const override { return current_; }
    // Sets the dark preference of the default settings (the fixture's "--appearance dark").
    static void preferDark(bool dark);

private:
    static void onNotify(void* settings, void* spec, void* self);
    Appearance read() const;

    Appearance current_ = Appearance::light;
    unsigned long preferHandler_ = 0;
    unsigned long themeHandler_ = 0;
};

} // namespace kv::app
