/*
 * Implements a GTK container with one measured main child and any number of placed layers. Size
 * requests are passed to the main child, allocation gives it the full area and then asks each
 * visible layer's placement for a rectangle, and forall_vfunc() hands the children to GTK in
 * drawing order. main_ and layers_ hold plain pointers that on_remove() must clear before a child
 * is unparented.
 */
#include "app/ui/WindowlessOverlay.h"

#include <algorithm>

namespace kv::app {

WindowlessOverlay::WindowlessOverlay() {
    set_has_window(false);
    set_redraw_on_allocate(false);
}

WindowlessOverlay::~WindowlessOverlay() {
    // Children are unparented by the container's destruction.
}

void WindowlessOverlay::addLayer(Gtk::Widget& layer, Placement placement) {
    layers_.push_back({&layer, std::move(placement)});
    // Parented directly, since add() would go through on_add() and treat the widget as the main
    // child.
    layer.set_parent(*this);
    queue_resize();
}

const Gtk::Widget* WindowlessOverlay::shownMain() const {
    // A hidden main child counts as none, so the container then requests zero size even if layers
    // are visible.
    return main_ && main_->get_visible() ? main_ : nullptr;
}

Gtk::SizeRequestMode WindowlessOverlay::get_request_mode_vfunc() const {
    const auto* main = shownMain();
    return main ? main->get_request_mode() : Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

void WindowlessOverlay::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = natural = 0;
    if (const auto* main = shownMain())
        main->get_preferred_width(minimum, natural);
}

void WindowlessOverlay::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    minimum = natural = 0;
    if (const auto* main = shownMain())
        main->get_preferred_height_for_width(width, minimum, natural);
}

void WindowlessOverlay::get_preferred_height_vfunc(int& minimum, int& natural) const {
    minimum = natural = 0;
    if (const auto* main = shownMain())
        main->get_preferred_height(minimum, natural);
}

void WindowlessOverlay::get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const {
    minimum = natural = 0;
    if (const auto* main = shownMain())
        main->get_preferred_width_for_height(height, minimum, natural);
}

void WindowlessOverlay::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    if (main_ && main_->get_visible())
        main_->size_allocate(allocation);
    for (const auto& layer : layers_) {
        if (!layer.widget->get_visible())
            continue;
        // A widget is asked for its size before it is given one.
        Gtk::Requisition minimum, natural;
        layer.widget->get_preferred_size(minimum, natural);
        Gdk::Rectangle place = layer.placement(*layer.widget);
        // Without a window of its own, the container's allocation is in its parent's window
        // coordinates and children use the same ones, so its origin is added: at (20, 30) a place
        // of (5, 5) becomes (25, 35).
        Gtk::Allocation child(allocation.get_x() + place.get_x(), allocation.get_y() + place.get_y(),
                              place.get_width(), place.get_height());
        layer.widget->size_allocate(child);
    }
}

void WindowlessOverlay::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
    // The main child first so that the layers are drawn over it; a callback may remove a child.
    std::vector<Gtk::Widget*> children;
    if (main_)
        children.push_back(main_);
    for (const auto& layer : layers_)
        children.push_back(layer.widget);
    // Walks the copy because on_remove() may erase from layers_ during a callback, which would
    // invalidate iterators into it.
    for (Gtk::Widget* child : children)
        callback(child->gobj(), data);
}

void WindowlessOverlay::on_add(Gtk::Widget* child) {
    // The first main child stays until it is removed; a further one is not parented.
    if (main_)
        return;
    main_ = child;
    child->set_parent(*this);
    queue_resize();
}

void WindowlessOverlay::on_remove(Gtk::Widget* child) {
    // Read before unparent(), which drops the container's reference and may end the widget's life.
    const bool visible = child->get_visible();
    if (child == main_) {
        main_ = nullptr;
    } else {
        auto it = std::find_if(layers_.begin(), layers_.end(),
                               [child](const Layer& layer) { return layer.widget == child; });
        // A widget that is neither the main child nor a layer is left untouched.
        if (it == layers_.end())
            return;
        layers_.erase(it);
    }
    child->unparent();
    if (visible)
        queue_resize();
}

GType WindowlessOverlay::child_type_vfunc() const {
    // G_TYPE_NONE tells GTK that add() takes no more children; removing the main child opens the
    // place again.
    return main_ ? G_TYPE_NONE : Gtk::Widget::get_type();
}

} // namespace kv::app
