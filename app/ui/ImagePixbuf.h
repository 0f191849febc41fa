#pragma once
// A picture of the platform layer as GDK takes it.

#include "platform/core/Image.h"

#include <gdkmm/pixbuf.h>

namespace kv::app {

// A pixbuf copy of the picture (RGBA, 8 bits per channel); null for an empty one.
Glib::RefPtr<Gdk::Pixbuf> pixbufOf(const platform::Image& image);

} // namespace kv::app
