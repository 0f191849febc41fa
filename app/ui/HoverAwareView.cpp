#include "app/ui/HoverAwareView.h"

namespace kv::app {

void trackHover(Gtk::Widget& widget, HoverCallback onHoverChanged) {
    widget.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    auto callback = std::make_shared<HoverCallback>(std::move(onHoverChanged));
    widget.signal_enter_notify_event().connect([callback](GdkEventCrossing* event) {
        if (event->detail != GDK_NOTIFY_INFERIOR && *callback)
            (*callback)(true);
        return false;
    });
    widget.signal_leave_notify_event().connect([callback](GdkEventCrossing* event) {
        if (event->detail != GDK_NOTIFY_INFERIOR && *callback)
            (*callback)(false);
        return false;
    });
}

HoverAwareView::HoverAwareView(HoverCallback onHoverChanged) : onHoverChanged_(std::move(onHoverChanged)) {
    set_visible_window(false);
    set_above_child(false);
    trackHover(*this, [this](bool hovering) {
        if (onHoverChanged_)
            onHoverChanged_(hovering);
    });
}

} // namespace kv::app
