#pragma once
// The widgets of one type in a widget tree, the root included, in depth-first order.

#include <gtkmm/container.h>
#include <gtkmm/widget.h>

#include <vector>

namespace kv::app::testing {

template <class W> void appendWidgetsOfType(Gtk::Widget& root, std::vector<W*>& found) {
    if (auto* match = dynamic_cast<W*>(&root))
        found.push_back(match);
    if (auto* container = dynamic_cast<Gtk::Container*>(&root))
        for (auto* child : container->get_children())
            appendWidgetsOfType(*child, found);
}

template <class W> std::vector<W*> widgetsOfType(Gtk::Widget& root) {
    std::vector<W*> found;
    appendWidgetsOfType(root, found);
    return found;
}

} // namespace kv::app::testing
