#pragma once
// One theme's circle in the quick settings: the theme's picture for the current appearance, 32 x 32
// pixels clipped to a circle, a grey ring over it and, on the current theme's circle, a blue ring in
// a 36 x 36 frame. The whole circle takes the click. The system theme's picture is empty, so its
// circle shows only the ring.

#include "app/ui/Theme.h"

#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>

#include <functional>
#include <string>

namespace kv::app {

class AppearanceSource;

class ThemeSwatch : public Gtk::Button {
public:
    static constexpr int pictureSide = 32;
    static constexpr int frameSide = 36;

    ThemeSwatch(Theme theme, AppearanceSource& appearance, std::function<void(Theme)> onChoose);

    Theme theme() const { return theme_; }
    void setCurrent(bool current);
    bool isCurrent() const { return current_; }

    // "System", "Cold", "Fresh", "Sunset", "Sweet": the swatch's accessible name.
    static std::string displayName(Theme theme);

protected:
    void on_clicked() override;

private:
    bool draw(const Cairo::RefPtr<Cairo::Context>& cr);

    Theme theme_;
    AppearanceSource& appearance_;
    std::function<void(Theme)> onChoose_;
    bool current_ = false;
    Gtk::DrawingArea area_;
};

} // namespace kv::app
