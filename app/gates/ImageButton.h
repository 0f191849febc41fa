#pragma once
// A plain button whose whole face is a catalogue image of a given height (aspect ratio kept),
// named for assistive technologies by the text the image shows. Main thread.

#include "app/gates/FittedImage.h"

#include <gtkmm/button.h>

#include <string>

namespace kv::app {

class ImageButton : public Gtk::Button {
public:
    ImageButton(NamedImage image, int height, const std::string& name);

private:
    FittedImage face_;
};

} // namespace kv::app
