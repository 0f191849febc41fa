#pragma once
// Keeps the user's theme ("currentTheme" in the settings file) and publishes the picture that fits
// it in the current appearance. The picture is absent until the first main-loop turn after the
// service is made, then always the current theme's picture, recomputed when the appearance
// changes and when a theme is chosen. `themeColor` is never assigned: readers use their own colour.
// One per process, made by the application's environment; main thread only.

#include "app/ui/Appearance.h"
#include "app/ui/Theme.h"
#include "platform/core/Published.h"

#include <optional>

namespace kv::platform {
class Settings;
}

namespace kv::app {

// The published picture: `image` none is the empty picture (present, showing nothing).
struct ThemePicture {
    std::optional<NamedImage> image;
    friend bool operator==(const ThemePicture&, const ThemePicture&) = default;
};

class ThemeService : public sigc::trackable {
public:
    static constexpr const char* settingsKey = "currentTheme";

    enum class Start { onNextTurn, now };
    ThemeService(platform::Settings& settings, AppearanceSource& appearance, Start start = Start::onNextTurn);

    Theme currentTheme() const;
    // Stores the theme, then publishes its picture.
    void setCurrentTheme(Theme theme);
    // Publishes the picture of the stored theme for the appearance of this moment.
    void recompute();

    platform::Published<std::optional<ThemePicture>> themeImage;
    platform::Published<std::optional<Rgba>> themeColor;

private:
    platform::Settings& settings_;
    AppearanceSource& appearance_;
};

} // namespace kv::app
