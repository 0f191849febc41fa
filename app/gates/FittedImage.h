#pragma once
// An image of the kit's catalogue scaled to fit its allocation with its aspect ratio kept and
// centred, rendered anew (not stretched) for each size so vector art stays sharp. Given a height
// it asks for that height and the width the aspect ratio gives; without one it fills whatever
// height its container gives and asks for the width of a given reference height. Main thread.

#include "app/ui/AssetCatalogue.h"

#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>

#include <optional>

namespace kv::app {

class FittedImage : public Gtk::DrawingArea {
public:
    struct Options {
        NamedImage image;
        std::optional<int> height; // none: fill the container's height
        int referenceHeight = 0;   // without a height: the width asked for is that of this height
    };
    explicit FittedImage(Options options);

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    Options options_;
    double aspect_ = 1; // width / height of the artwork
    Glib::RefPtr<Gdk::Pixbuf> rendered_;
};

} // namespace kv::app
