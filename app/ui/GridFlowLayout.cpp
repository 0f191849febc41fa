/*
 * Places child widgets in wrapping rows for GTK. The visible children's natural sizes go through
 * computeFlow both when GTK asks for a size and when it hands over an allocation, so the requested
 * height and the final positions rest on the same calculation. children_ holds the widgets in the
 * order they were added, which is also the order of the flow. Hidden children stay in that list
 * but take no part in measuring or placing.
 */
#include "app/ui/GridFlowLayout.h"

#include <algorithm>
#include <cmath>

namespace kv::app {

GridFlowLayout::GridFlowLayout(Options options) : options_(options) {
    // Without a window of its own the container shares its parent's, so children are allocated in
    // the parent window's coordinates and not from (0, 0).
    set_has_window(false);
    set_redraw_on_allocate(false);
}

GridFlowLayout::~GridFlowLayout() {
    // Children are unparented by the container's destruction.
}

std::vector<Gtk::Widget*> GridFlowLayout::visibleChildren() const {
    std::vector<Gtk::Widget*> visible;
    for (Gtk::Widget* child : children_)
        if (child->get_visible())
            visible.push_back(child);
    return visible;
}

// Entry i belongs to children[i]; on_size_allocate relies on this when it pairs sizes with
// widgets.
std::vector<platform::Size> GridFlowLayout::naturalSizes(const std::vector<Gtk::Widget*>& children) const {
    std::vector<platform::Size> sizes;
    sizes.reserve(children.size());
    for (Gtk::Widget* child : children) {
        Gtk::Requisition minimum, natural;
        child->get_preferred_size(minimum, natural);
        sizes.push_back({double(natural.width), double(natural.height)});
    }
    return sizes;
}

FlowResult GridFlowLayout::flowFor(double width) const {
    const auto sizes = naturalSizes(visibleChildren());
    return computeFlow(width, sizes, options_.spacing);
}

Gtk::SizeRequestMode GridFlowLayout::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

// The minimum is the widest child, since a row can't be narrower than that; the natural width is
// one unbroken row, found by flowing into infinite width. Widths 60, 60, 60 and 150 with a spacing
// of 10 give 150 and 360. Rounding up keeps a fractional width from being cut short.
void GridFlowLayout::get_preferred_width_vfunc(int& minimum, int& natural) const {
    const auto sizes = naturalSizes(visibleChildren());
    double widest = 0;
    for (const auto& size : sizes)
        widest = std::max(widest, size.width);
    minimum = static_cast<int>(std::ceil(widest));
    const auto oneRow = computeFlow(std::numeric_limits<double>::infinity(), sizes, options_.spacing);
    natural = std::max(minimum, static_cast<int>(std::ceil(oneRow.bounds.width)));
}

void GridFlowLayout::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    minimum = natural = static_cast<int>(std::ceil(flowFor(width).bounds.height));
}

// With no width given, answers for the minimum width, where the flow wraps most.
void GridFlowLayout::get_preferred_height_vfunc(int& minimum, int& natural) const {
    int minWidth = 0, natWidth = 0;
    get_preferred_width_vfunc(minWidth, natWidth);
    get_preferred_height_for_width_vfunc(minWidth, minimum, natural);
}

// The height is ignored: this layout derives height from width, not the reverse.
void GridFlowLayout::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void GridFlowLayout::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    // Taken once, so that one index fits children, sizes and places alike.
    const auto children = visibleChildren();
    const auto sizes = naturalSizes(children);
    const auto flow = computeFlow(allocation.get_width(), sizes, options_.spacing);
    const platform::Rect bounds(allocation.get_x(), allocation.get_y(), allocation.get_width(),
                                allocation.get_height());
    const auto places = placeFlow(flow, sizes, bounds, options_.horizontal, options_.vertical);
    for (std::size_t i = 0; i < children.size(); ++i) {
        Gtk::Allocation child(static_cast<int>(std::lround(places[i].x)),
                              static_cast<int>(std::lround(places[i].y)), static_cast<int>(sizes[i].width),
                              static_cast<int>(sizes[i].height));
        children[i]->size_allocate(child);
    }
}

void GridFlowLayout::forall_vfunc(gboolean, GtkCallback callback, gpointer data) {
    const auto copy = children_; // a callback may remove the child
    for (Gtk::Widget* child : copy)
        callback(child->gobj(), data);
}

void GridFlowLayout::on_add(Gtk::Widget* child) {
    children_.push_back(child);
    child->set_parent(*this);
    queue_resize();
}

void GridFlowLayout::on_remove(Gtk::Widget* child) {
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end())
        return;
    // Read before unparent(), which drops the parent's reference and may destroy the child.
    const bool visible = child->get_visible();
    child->unparent();
    children_.erase(it);
    // A hidden child took up no room, so its removal leaves the layout as it was.
    if (visible)
        queue_resize();
}

GType GridFlowLayout::child_type_vfunc() const {
    return Gtk::Widget::get_type();
}

} // namespace kv::app
