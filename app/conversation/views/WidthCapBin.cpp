/*
 * Settles the child's width first and lets its height follow. The height-for-width request and the
 * allocation both take that width from childWidth, so the child is measured at the width it then
 * gets. The setters store a value and queue a resize, which applies it. The edge affects only the
 * child's place, not its size.
 */
#include "app/conversation/views/WidthCapBin.h"

#include <algorithm>

namespace kv::app {

WidthCapBin::WidthCapBin(double share, Edge edge, CapFill fill) : share_(share), edge_(edge), fill_(fill) {
    set_visible_window(false);
    set_hexpand(true);
}

void WidthCapBin::setMaxWidth(int maxWidth) {
    maxWidth_ = maxWidth;
    queue_resize();
}

void WidthCapBin::setEdge(Edge edge) {
    edge_ = edge;
    queue_resize();
}

void WidthCapBin::setEdgeRule(std::function<Edge(int width)> rule) {
    edgeRule_ = std::move(rule);
    queue_resize();
}

int WidthCapBin::childWidth(int available) const {
    const auto* child = get_child();
    if (!child || !child->get_visible())
        return 0;
    int minimum = 0;
    int natural = 0;
    child->get_preferred_width(minimum, natural);
    int cap = static_cast<int>(std::max(0, available) * share_);
    if (maxWidth_ > 0)
        cap = std::min(cap, maxWidth_);
    const int wanted = fill_ == CapFill::whole ? cap : std::min(natural, cap);
    // The child's minimum beats the cap but not the available width: with share 0.8 and 500
    // available the cap is 400, yet a minimum of 450 gives 450 and one of 520 gives 500.
    return std::max(wanted, std::min(minimum, available));
}

Gtk::SizeRequestMode WidthCapBin::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void WidthCapBin::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = natural = 0;
    if (const auto* child = get_child(); child && child->get_visible())
        child->get_preferred_width(minimum, natural);
}

void WidthCapBin::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    minimum = natural = 0;
    if (const auto* child = get_child(); child && child->get_visible())
        child->get_preferred_height_for_width(childWidth(width), minimum, natural);
}

void WidthCapBin::get_preferred_height_vfunc(int& minimum, int& natural) const {
    minimum = natural = 0;
    if (const auto* child = get_child(); child && child->get_visible())
        child->get_preferred_height(minimum, natural);
}

void WidthCapBin::on_size_allocate(Gtk::Allocation& allocation) {
    set_allocation(allocation);
    auto* child = get_child();
    if (!child || !child->get_visible())
        return;
    const int width = childWidth(allocation.get_width());
    int minimum = 0;
    int natural = 0;
    child->get_preferred_height_for_width(width, minimum, natural);
    // The answer overwrites edge_, so while a rule is set a value from setEdge lasts only until
    // the next allocation.
    if (edgeRule_)
        edge_ = edgeRule_(allocation.get_width());
    const int spare = allocation.get_width() - width;
    const int x = allocation.get_x() + (edge_ == Edge::leading    ? 0
                                        : edge_ == Edge::trailing ? spare
                                                                  : spare / 2);
    // A child whose minimum height exceeds the allocation keeps that minimum and reaches below the
    // bin.
    Gtk::Allocation placed(x, allocation.get_y(), width, std::max(minimum, allocation.get_height()));
    child->size_allocate(placed);
}

} // namespace kv::app
