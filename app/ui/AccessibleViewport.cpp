/*
 * Gives a viewport its own accessible object, which reports it as showing at its own frame. A
 * GObject type derived from GTK's container accessible replaces two functions: the state set and
 * the extents. AccessibleViewportClass ties that type to the widget class during class
 * initialisation, and GTK then creates the accessible object from it when one is asked for.
 */
#include "app/ui/AccessibleViewport.h"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

namespace {

struct KvViewportAccessible {
    GtkContainerAccessible parent;
};

struct KvViewportAccessibleClass {
    GtkContainerAccessibleClass parentClass;
};

GType kv_viewport_accessible_get_type();
void kv_viewport_accessible_component_init(AtkComponentIface* iface);

// Defines the type and the parent class pointer that viewportStates calls through. Naming the
// component interface again lets this type replace single functions of it while inheriting the
// rest.
G_DEFINE_TYPE_WITH_CODE(KvViewportAccessible, kv_viewport_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, kv_viewport_accessible_component_init))

GtkWidget* viewportOf(gpointer accessible) {
    return gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
}

bool drawn(GtkWidget* widget) {
    return gtk_widget_get_mapped(widget) && gtk_widget_is_drawable(widget);
}

AtkStateSet* viewportStates(AtkObject* accessible) {
    // The parent's set comes first, so its other states are kept. The call returns a reference,
    // which passes on to the caller.
    AtkStateSet* states = ATK_OBJECT_CLASS(kv_viewport_accessible_parent_class)->ref_state_set(accessible);
    if (GtkWidget* widget = viewportOf(accessible); widget && drawn(widget)) {
        atk_state_set_add_state(states, ATK_STATE_VISIBLE);
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
    return states;
}

// The viewport's frame: its allocation in its parent's window, moved by that window's place.
void viewportExtents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                     AtkCoordType coordinates) {
    *x = *y = *width = *height = -1;
    // The widget is null once it has been destroyed while a client still holds the accessible
    // object; all four values then stay -1.
    GtkWidget* widget = viewportOf(component);
    if (!widget)
        return;
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    *width = allocation.width;
    *height = allocation.height;
    GtkWidget* parent = gtk_widget_get_parent(widget);
    // A viewport that is not drawn still reports its size, but G_MININT marks its position as
    // unknown.
    if (!drawn(widget) || !parent) {
        *x = *y = G_MININT;
        return;
    }
    if (coordinates == ATK_XY_PARENT) {
        GtkAllocation parentAllocation;
        gtk_widget_get_allocation(parent, &parentAllocation);
        *x = allocation.x - parentAllocation.x;
        *y = allocation.y - parentAllocation.y;
        return;
    }
    // The allocation counts from the parent's GDK window. With that window's origin at (100, 50)
    // and an allocation at (10, 20), the screen position is (110, 70). If the toplevel's origin is
    // (90, 30), the window position is (20, 40).
    gint windowX = 0;
    gint windowY = 0;
    gdk_window_get_origin(gtk_widget_get_parent_window(widget), &windowX, &windowY);
    *x = allocation.x + windowX;
    *y = allocation.y + windowY;
    if (coordinates == ATK_XY_WINDOW) {
        gint topX = 0;
        gint topY = 0;
        gdk_window_get_origin(gdk_window_get_toplevel(gtk_widget_get_window(widget)), &topX, &topY);
        *x -= topX;
        *y -= topY;
    }
}

void kv_viewport_accessible_class_init(KvViewportAccessibleClass* klass) {
    ATK_OBJECT_CLASS(klass)->ref_state_set = viewportStates;
}

void kv_viewport_accessible_init(KvViewportAccessible*) {}

// Begins as the parent's implementation; only the frame differs.
void kv_viewport_accessible_component_init(AtkComponentIface* iface) {
    iface->get_extents = viewportExtents;
}

} // namespace

namespace kv::app {

// ExtraClassInit runs this function while the GType's class is being set up, which is when GTK
// expects the accessible type to be set.
AccessibleViewportClass::AccessibleViewportClass()
    : Glib::ExtraClassInit([](void* klass, void*) {
          gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), kv_viewport_accessible_get_type());
      }) {}

// The name given to ObjectBase makes glibmm register a separate GType, so plain viewports keep
// their own accessible. AccessibleViewportClass must stay ahead of Gtk::Viewport among the bases,
// because the GObject is created in the latter's constructor.
AccessibleViewport::AccessibleViewport(Gtk::ScrolledWindow& scroller)
    : Glib::ObjectBase("KvAccessibleViewport"),
      AccessibleViewportClass(), Gtk::Viewport(scroller.get_hadjustment(), scroller.get_vadjustment()) {}

} // namespace kv::app
