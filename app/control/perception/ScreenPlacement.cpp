/*
 * Adds a widget's offset inside its toplevel to the root-window origin of that toplevel's GDK
 * window, and pairs the point with the allocated size when a whole frame is wanted; a lookup that
 * fails gives an empty result.
 */
#include "app/control/perception/ScreenPlacement.h"

#include <gtk/gtk.h>

namespace kv::app {

std::optional<platform::Point> webViewScreenOrigin(GtkWidget* widget) {
    if (!widget || !gtk_widget_get_realized(widget))
        return std::nullopt;
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    // gtk_widget_get_toplevel returns the topmost ancestor even when that is no toplevel window,
    // so a non-null result alone does not prove there is one.
    if (!toplevel || !gtk_widget_is_toplevel(toplevel))
        return std::nullopt;
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window)
        return std::nullopt;
    int inToplevelX = 0, inToplevelY = 0;
    if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &inToplevelX, &inToplevelY))
        return std::nullopt;
    int rootX = 0, rootY = 0;
    gdk_window_get_origin(window, &rootX, &rootY);
    return platform::Point{double(rootX + inToplevelX), double(rootY + inToplevelY)};
}

std::optional<platform::Rect> webViewScreenFrame(GtkWidget* widget) {
    auto origin = webViewScreenOrigin(widget);
    if (!origin)
        return std::nullopt;
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return platform::Rect(origin->x, origin->y, allocation.width, allocation.height);
}

} // namespace kv::app
