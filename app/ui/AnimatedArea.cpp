/*
 * Ties a drawing area's frame callbacks to its being mapped. on_map subscribes to FrameTicker,
 * each tick goes through tick to onFrame, and on_unmap or the destructor ends the subscription.
 * Two process-wide counters record frames handed out and redraws requested.
 */
#include "app/ui/AnimatedArea.h"

#include <algorithm>
#include <cmath>

namespace kv::app {

namespace {
std::uint64_t ticks = 0; // main thread only
std::uint64_t redraws = 0;
} // namespace

AnimatedArea::AnimatedArea(FramePacing pacing) : pacing_(pacing) {}

// The subscribed callback holds this, so the subscription must not outlive the object.
AnimatedArea::~AnimatedArea() {
    leaveTicker();
}

std::uint64_t AnimatedArea::totalTicks() {
    return ticks;
}

std::uint64_t AnimatedArea::totalRedraws() {
    return redraws;
}

void AnimatedArea::on_map() {
    Gtk::DrawingArea::on_map();
    // A token of 0 means not subscribed; the check prevents a second subscription whose first
    // token would be lost.
    if (!token_)
        token_ = FrameTicker::subscribe([this](std::int64_t now, std::uint64_t) { tick(now); },
                                        pacing_ == FramePacing::halfRate ? FrameTicker::Rate::halfRate
                                                                         : FrameTicker::Rate::everyFrame);
}

void AnimatedArea::on_unmap() {
    leaveTicker();
    Gtk::DrawingArea::on_unmap();
}

void AnimatedArea::leaveTicker() {
    if (!token_)
        return;
    FrameTicker::unsubscribe(token_);
    token_ = 0;
}

void AnimatedArea::tick(std::int64_t now) {
    ++ticks;
    onFrame(now);
}

void AnimatedArea::onFrame(std::int64_t) {
    redrawAll();
}

void AnimatedArea::redraw(double x, double y, double width, double height) {
    const int w = get_allocated_width();
    const int h = get_allocated_height();
    // Edges round outwards so partly covered pixels are repainted. For x = 2.3 and width = 4.4,
    // left is 2 and right is 7 (6.7 rounded up), giving 5 pixels.
    const int left = std::max(0, static_cast<int>(std::floor(x)));
    const int top = std::max(0, static_cast<int>(std::floor(y)));
    const int right = std::min(w, static_cast<int>(std::ceil(x + width)));
    const int bottom = std::min(h, static_cast<int>(std::ceil(y + height)));
    // A rectangle wholly outside the area, or an empty one, is neither queued nor counted.
    if (right <= left || bottom <= top)
        return;
    ++redraws;
    queue_draw_area(left, top, right - left, bottom - top);
}

void AnimatedArea::redrawAll() {
    ++redraws;
    queue_draw();
}

} // namespace kv::app
