#pragma once
// Tells whether the pointer is over a widget: true when it enters, false when it leaves, following
// the widget's current allocation. HoverAwareView wraps a child in an event box of its own;
// trackHover adds the same reports to a widget that has its own input window (buttons do).

#include <gtkmm/eventbox.h>

#include <functional>

namespace kv::app {

using HoverCallback = std::function<void(bool hovering)>;

// Connects enter and leave reports of widget to onHoverChanged; crossings into and out of the
// widget's own children are not reported, also of children whose input windows lie beside the
// widget's rather than inside it (a button inside a widget without a window of its own): the widget
// stays hovered while the pointer rests on them and is left when the pointer leaves them for a place
// outside it.
void trackHover(Gtk::Widget& widget, HoverCallback onHoverChanged);

class HoverAwareView : public Gtk::EventBox {
public:
    explicit HoverAwareView(HoverCallback onHoverChanged);
    // Replaces the callback (the owner's latest).
    void setOnHoverChanged(HoverCallback onHoverChanged) { onHoverChanged_ = std::move(onHoverChanged); }

private:
    HoverCallback onHoverChanged_;
};

} // namespace kv::app
