#include "app/gates/ImageButton.h"

#include "app/ui/AccessibleNames.h"

#include <gtkmm/stylecontext.h>

namespace kv::app {

ImageButton::ImageButton(NamedImage image, int height, const std::string& name)
    : face_(FittedImage::Options{.image = image, .height = height}) {
    set_relief(Gtk::RELIEF_NONE);
    get_style_context()->add_class("kv-image-button");
    add(face_);
    face_.show();
    setAccessibleName(*this, name);
}

} // namespace kv::app
