#include "app/ui/ScoreIndicator.h"

#include "app/ui/AccessibleNames.h"
#include "app/ui/Indicators.h"
#include "app/ui/SymbolIcons.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <cstdio>

namespace kv::app {

std::string scoreText(float percentage) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f%%", static_cast<double>(percentage) * 100.0);
    return buffer;
}

ScoreIndicator::ScoreIndicator(float percentage, int numerator, int denominator)
    : HoverAwareView({}), percentage_(percentage), numerator_(numerator), denominator_(denominator),
      symbol_(scoreSymbol(percentage)) {
    image_.set_from_icon_name(std::string(iconNameForSymbol(symbol_).value_or("image-missing")),
                              Gtk::ICON_SIZE_BUTTON);
    add(image_);
    image_.show();
    setAccessibleName(*this, "Replay Success Rate: " + scoreText(percentage_));
    setAccessibleDescription(*this, std::to_string(numerator_) + "/" + std::to_string(denominator_));

    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    content->set_border_width(8);
    auto* title = Gtk::make_managed<Gtk::Label>("Replay Success Rate:");
    auto* rate = Gtk::make_managed<Gtk::Label>(scoreText(percentage_));
    title->set_justify(Gtk::JUSTIFY_CENTER);
    rate->set_justify(Gtk::JUSTIFY_CENTER);
    content->pack_start(*title, Gtk::PACK_SHRINK);
    content->pack_start(*rate, Gtk::PACK_SHRINK);
    content->show_all();
    popover_.add(*content);
    popover_.set_relative_to(*this);
    popover_.set_modal(false);

    // The popover opens when the pointer moves over the badge, not on its entry alone: GTK also
    // reports an entry when a grab ends or a window above (the settings sheet) closes over a pointer
    // that stood still, and the bubble would then come up without the user doing anything.
    add_events(Gdk::POINTER_MOTION_MASK);
    // A window mapped under a pointer that stays on the badge (the popover while it is placed) is
    // no leave: the bubble would close as it opens. The pointer then leaves through the popover.
    setOnHoverChanged([this](bool hovering) {
        if (hovering)
            hovering_ = true;
        else if (!pointerInside())
            leave();
    });
    popover_.add_events(Gdk::LEAVE_NOTIFY_MASK);
    popover_.signal_leave_notify_event().connect([this](GdkEventCrossing* event) {
        if (event->detail != GDK_NOTIFY_INFERIOR && !pointerInside())
            leave();
        return false;
    });
    signal_motion_notify_event().connect([this](GdkEventMotion*) {
        if (hovering_ && !popover_.get_visible())
            popover_.popup();
        return false;
    });
}

bool ScoreIndicator::pointerInside() const {
    auto* widget = const_cast<GtkWidget*>(GTK_WIDGET(gobj()));
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!window || !pointer)
        return false;
    int x = 0;
    int y = 0;
    gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
    // A badge without a window of its own is placed in its parent's window.
    GtkAllocation box;
    gtk_widget_get_allocation(widget, &box);
    return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
}

void ScoreIndicator::leave() {
    hovering_ = false;
    popover_.popdown();
}

} // namespace kv::app
