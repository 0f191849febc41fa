#pragma once
// Finding widgets of an in-process widget tree for tests: by accessible name, by type, by style
// class, walking containers (and the children of internal containers) depth first.

#include <gtkmm/button.h>
#include <gtkmm/widget.h>

#include <functional>
#include <string>
#include <vector>

namespace kv::app::testing {

std::vector<Gtk::Widget*> allWidgets(Gtk::Widget& root);
std::vector<Gtk::Widget*> widgetsNamed(Gtk::Widget& root, const std::string& accessibleName);
Gtk::Widget* widgetNamed(Gtk::Widget& root, const std::string& accessibleName);
// Buttons only (a button's own label carries the same name).
std::vector<Gtk::Button*> buttonsNamed(Gtk::Widget& root, const std::string& accessibleName);
// The widget and all its ancestors are visible.
bool isShown(const Gtk::Widget& widget);
std::vector<Gtk::Widget*> widgetsWithClass(Gtk::Widget& root, const std::string& styleClass);

template <class T> std::vector<T*> widgetsOfType(Gtk::Widget& root) {
    std::vector<T*> out;
    for (auto* widget : allWidgets(root))
        if (auto* typed = dynamic_cast<T*>(widget))
            out.push_back(typed);
    return out;
}

} // namespace kv::app::testing
