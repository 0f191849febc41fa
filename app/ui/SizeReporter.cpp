/*
 * Copies each allocation of the widget into size; tracking the reporter disconnects the handler if
 * the reporter is destroyed first.
 */
#include "app/ui/SizeReporter.h"

namespace kv::app {

SizeReporter::SizeReporter(Gtk::Widget& widget) {
    widget.signal_size_allocate().connect(sigc::track_obj(
        [this](Gtk::Allocation& allocation) {
            size.set(
                {static_cast<double>(allocation.get_width()), static_cast<double>(allocation.get_height())});
        },
        *this));
}

} // namespace kv::app
