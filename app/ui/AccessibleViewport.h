#pragma once
// The viewport a scrolled window shows its content through, read by assistive technology at its place
// on screen. The toolkit's own viewport measures itself against its own scroll offset: scrolled
// further down than its own height, it reads as not showing and at (−2³¹, −2³¹), and a screen reader
// that skips what does not show skips everything inside it. This one reads as showing while it is
// mapped and drawn, at its own frame; what lies inside is read as before.
//
//   auto viewport = Gtk::make_managed<AccessibleViewport>(scroller);
//   viewport->add(content);
//   scroller.add(*viewport);

#include <glibmm/extraclassinit.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/viewport.h>

namespace kv::app {

// Puts the class's accessible type in place before the first viewport is made.
class AccessibleViewportClass : public Glib::ExtraClassInit {
public:
    AccessibleViewportClass();
};

class AccessibleViewport : public AccessibleViewportClass, public Gtk::Viewport {
public:
    // Scrolled by scroller's adjustments.
    explicit AccessibleViewport(Gtk::ScrolledWindow& scroller);
};

} // namespace kv::app
