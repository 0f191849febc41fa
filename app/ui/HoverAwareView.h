#pragma once
// Tells whether the pointer is over a widget: true when it enters, false when it leaves, following
// the widget's current allocation. HoverAwareView wraps a child in an event box of its own;
// trackHover adds the same reports to a widget that has its own input window (buttons do).

#include <gtkmm/eventbox.h>

#include <functional>

namespace kv::app {

using HoverCallback = std::function<void(bool hovering)>;

// Connects enter and leave reports of widget to onHoverChanged; crossings into and out of the
// widget's own children are not reported.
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
