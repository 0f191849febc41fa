/*
 * Keeps a box's orientation in step with the owner's condition. Requests from reevaluate and from
 * size changes are gathered into one idle call of apply, which asks the condition, turns the box
 * and realigns its children.
 */
#include "app/ui/AdaptiveStack.h"

#include <glibmm/main.h>

namespace kv::app {

AdaptiveStack::AdaptiveStack(Options options)
    : Gtk::Box(options.condition && options.condition() ? Gtk::ORIENTATION_VERTICAL
                                                        : Gtk::ORIENTATION_HORIZONTAL,
               options.spacing.value_or(8)),
      options_(std::move(options)) {
    signal_size_allocate().connect([this](Gtk::Allocation&) { reevaluate(); });
}

void AdaptiveStack::reevaluate() {
    // Several requests before the idle call runs lead to a single apply.
    if (pending_)
        return;
    pending_ = true;
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &AdaptiveStack::apply));
}

void AdaptiveStack::apply() {
    // Cleared first, so that a request made while the box is being turned queues another turn
    // instead of being lost.
    pending_ = false;
    const auto wanted =
        options_.condition && options_.condition() ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL;
    // Turning the box causes a new allocation and so another apply; this return ends that chain
    // once the condition's answer is steady.
    if (wanted == get_orientation())
        return;
    // The orientation must change before the loop, since alignChild reads it through isVertical.
    set_orientation(wanted);
    for (Gtk::Widget* child : get_children())
        alignChild(*child);
}

void AdaptiveStack::on_add(Gtk::Widget* child) {
    Gtk::Box::on_add(child);
    alignChild(*child);
}

void AdaptiveStack::alignChild(Gtk::Widget& child) const {
    if (isVertical()) {
        child.set_halign(options_.horizontalAlignment);
        child.set_valign(Gtk::ALIGN_FILL);
    } else {
        child.set_valign(options_.verticalAlignment);
        child.set_halign(Gtk::ALIGN_FILL);
    }
}

} // namespace kv::app
