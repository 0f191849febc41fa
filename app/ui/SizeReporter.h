#pragma once
// A widget's own laid-out size as a published value: zero until the first layout, then every new
// allocation's size. The kit's way for a view to size parts of itself after its own dimensions.

#include "platform/core/Geometry.h"
#include "platform/core/Published.h"

#include <gtkmm/widget.h>

namespace kv::app {

class SizeReporter : public sigc::trackable {
public:
    explicit SizeReporter(Gtk::Widget& widget);
    SizeReporter(const SizeReporter&) = delete;
    SizeReporter& operator=(const SizeReporter&) = delete;

    platform::Published<platform::Size> size;
};

} // namespace kv::app
