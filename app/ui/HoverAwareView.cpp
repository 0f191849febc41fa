#include "app/ui/HoverAwareView.h"

#include <memory>

namespace kv::app {

namespace {

using SharedCallback = std::shared_ptr<HoverCallback>;

enum class PointerPlace { onWidget, onDescendant, elsewhere };

struct PointerOver {
    PointerPlace place = PointerPlace::elsewhere;
    GtkWidget* owner = nullptr; // the widget whose window the pointer is in
};

// Where the pointer is now, seen from widget: in widget's own window, in the window of a widget
// inside it that is stacked over it (a control without a window of its own still has an input
// window beside its parent's), or out of both.
PointerOver pointerOver(GtkWidget* widget, GdkEvent* event) {
    GdkDevice* device = gdk_event_get_device(event);
    GdkWindow* window = device ? gdk_device_get_window_at_position(device, nullptr, nullptr) : nullptr;
    gpointer data = nullptr;
    if (window)
        gdk_window_get_user_data(window, &data);
    auto* owner = static_cast<GtkWidget*>(data);
    if (owner == widget)
        return {PointerPlace::onWidget, owner};
    if (owner && GTK_IS_WIDGET(owner) && gtk_widget_is_ancestor(owner, widget))
        return {PointerPlace::onDescendant, owner};
    return {};
}

// The pointer went from widget onto a widget inside it whose window is not inside widget's: widget is
// still hovered until the pointer leaves that one for a place outside widget.
void followInto(GtkWidget* widget, GtkWidget* inside, SharedCallback callback) {
    auto connection = std::make_shared<sigc::connection>();
    *connection = Glib::wrap(inside)->signal_leave_notify_event().connect(
        [widget, callback, connection](GdkEventCrossing* event) {
            if (event->detail == GDK_NOTIFY_INFERIOR)
                return false;
            connection->disconnect();
            const auto over = pointerOver(widget, reinterpret_cast<GdkEvent*>(event));
            if (over.place == PointerPlace::onDescendant)
                followInto(widget, over.owner, callback);
            else if (over.place == PointerPlace::elsewhere && *callback)
                (*callback)(false);
            return false;
        },
        false);
    Glib::wrap(inside)->add_events(Gdk::LEAVE_NOTIFY_MASK);
}

} // namespace

void trackHover(Gtk::Widget& widget, HoverCallback onHoverChanged) {
    widget.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    auto callback = std::make_shared<HoverCallback>(std::move(onHoverChanged));
    widget.signal_enter_notify_event().connect([callback](GdkEventCrossing* event) {
        if (event->detail != GDK_NOTIFY_INFERIOR && *callback)
            (*callback)(true);
        return false;
    });
    GtkWidget* self = widget.gobj();
    widget.signal_leave_notify_event().connect([self, callback](GdkEventCrossing* event) {
        if (event->detail == GDK_NOTIFY_INFERIOR || !*callback)
            return false;
        const auto over = pointerOver(self, reinterpret_cast<GdkEvent*>(event));
        if (over.place == PointerPlace::onDescendant)
            followInto(self, over.owner, callback);
        else if (over.place == PointerPlace::elsewhere)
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
