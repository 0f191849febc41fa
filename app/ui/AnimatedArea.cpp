#include "app/ui/AnimatedArea.h"

#include <atomic>

namespace kv::app {

namespace {
std::atomic<std::uint64_t> ticks{0};
}

AnimatedArea::AnimatedArea() = default;

AnimatedArea::~AnimatedArea() {
    if (tickId_)
        gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tickId_);
}

std::uint64_t AnimatedArea::totalTicks() {
    return ticks.load();
}

void AnimatedArea::on_map() {
    Gtk::DrawingArea::on_map();
    if (!tickId_)
        tickId_ = gtk_widget_add_tick_callback(GTK_WIDGET(gobj()), &AnimatedArea::tick, this, nullptr);
}

void AnimatedArea::on_unmap() {
    if (tickId_) {
        gtk_widget_remove_tick_callback(GTK_WIDGET(gobj()), tickId_);
        tickId_ = 0;
    }
    lastFrameUs_ = -1;
    Gtk::DrawingArea::on_unmap();
}

void AnimatedArea::onFrame(std::int64_t) {
    queue_draw();
}

gboolean AnimatedArea::tick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<AnimatedArea*>(data);
    const std::int64_t now = gdk_frame_clock_get_frame_time(clock);
    if (self->lastFrameUs_ >= 0 && now - self->lastFrameUs_ < minimumFrameIntervalUs)
        return G_SOURCE_CONTINUE;
    self->lastFrameUs_ = now;
    ++ticks;
    self->onFrame(now);
    return G_SOURCE_CONTINUE;
}

} // namespace kv::app
