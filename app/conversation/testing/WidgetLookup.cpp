/*
 * Flattens a widget tree into a list, parents before their children, and filters that list by
 * accessible name, button type or style class. The lookups go through allWidgets, so the root
 * itself can match and results keep tree order. The returned pointers are borrowed from the tree
 * and last no longer than its widgets.
 */
#include "app/conversation/testing/WidgetLookup.h"

#include "app/ui/AccessibleNames.h"

#include <gtk/gtk.h>

namespace kv::app::testing {

namespace {

void collect(GtkWidget* widget, std::vector<Gtk::Widget*>& out) {
    out.push_back(Glib::wrap(widget));
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                // The C callback can't capture, so the output vector travels through the data
                // pointer.
                collect(child, *static_cast<std::vector<Gtk::Widget*>*>(data));
            },
            &out);
}

} // namespace

std::vector<Gtk::Widget*> allWidgets(Gtk::Widget& root) {
    std::vector<Gtk::Widget*> out;
    collect(root.gobj(), out);
    return out;
}

std::vector<Gtk::Widget*> widgetsNamed(Gtk::Widget& root, const std::string& accessibleName) {
    std::vector<Gtk::Widget*> out;
    for (auto* widget : allWidgets(root))
        if (accessibleNameOf(*widget) == accessibleName)
            out.push_back(widget);
    return out;
}

Gtk::Widget* widgetNamed(Gtk::Widget& root, const std::string& accessibleName) {
    auto found = widgetsNamed(root, accessibleName);
    // The first match in tree order, so a matching container wins over its matching descendants.
    return found.empty() ? nullptr : found.front();
}

std::vector<Gtk::Button*> buttonsNamed(Gtk::Widget& root, const std::string& accessibleName) {
    std::vector<Gtk::Button*> out;
    for (auto* widget : widgetsNamed(root, accessibleName))
        if (auto* button = dynamic_cast<Gtk::Button*>(widget))
            out.push_back(button);
    return out;
}

bool isShown(const Gtk::Widget& widget) {
    // Checks the visible flag up the parent chain; it doesn't ask whether anything is mapped on
    // screen.
    for (const auto* at = &widget; at; at = at->get_parent())
        if (!at->get_visible())
            return false;
    return true;
}

std::vector<Gtk::Widget*> widgetsWithClass(Gtk::Widget& root, const std::string& styleClass) {
    std::vector<Gtk::Widget*> out;
    for (auto* widget : allWidgets(root))
        if (widget->get_style_context()->has_class(styleClass))
            out.push_back(widget);
    return out;
}

} // namespace kv::app::testing
