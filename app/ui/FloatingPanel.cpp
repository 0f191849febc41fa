/*
 * Stores the click-through setting and applies it to the GDK window, which exists only once the
 * widget is realized; a setting made earlier takes effect in on_realize. Allocations are compared
 * with the last reported size, which starts at -1, so the first one is reported too.
 */
#include "app/ui/FloatingPanel.h"

namespace kv::app {

FloatingPanel::FloatingPanel() {
    set_type_hint(Gdk::WINDOW_TYPE_HINT_UTILITY);
    set_skip_taskbar_hint(true);
    set_decorated(false);
}

void FloatingPanel::setClickthrough(Clickthrough clickthrough) {
    clickthrough_ = clickthrough;
    set_accept_focus(clickthrough_ == Clickthrough::no);
    set_focus_on_map(clickthrough_ == Clickthrough::no);
    applyInputShape();
}

void FloatingPanel::on_realize() {
    Gtk::Window::on_realize();
    applyInputShape();
}

void FloatingPanel::applyInputShape() {
    GdkWindow* window = get_window() ? get_window()->gobj() : nullptr;
    if (!window)
        return;
    if (clickthrough_ == Clickthrough::yes) {
        // An empty region lets the pointer through everywhere, while the null region below removes
        // the shape and restores normal input.
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(window, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(window, nullptr, 0, 0);
    }
}

void FloatingPanel::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Window::on_size_allocate(allocation);
    if (allocation.get_width() == lastWidth_ && allocation.get_height() == lastHeight_)
        return;
    // Stored before the callback runs, so a nested allocation of the same size is not reported
    // again.
    lastWidth_ = allocation.get_width();
    lastHeight_ = allocation.get_height();
    if (onContentSizeUpdate)
        onContentSizeUpdate(lastWidth_, lastHeight_);
}

} // namespace kv::app
