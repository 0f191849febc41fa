#pragma once
// A drawing area that redraws with its frame clock, and only while it is mapped: the tick callback
// is added when it is mapped and removed when it is unmapped, so hidden indicators cost nothing.
// Frames closer than minimumFrameIntervalUs to the last one drawn are skipped: small indicators
// look the same at 30 frames a second and cost half as much.

#include <gtkmm/drawingarea.h>

#include <cstdint>

namespace kv::app {

class AnimatedArea : public Gtk::DrawingArea {
public:
    AnimatedArea();
    ~AnimatedArea() override;

    static constexpr std::int64_t minimumFrameIntervalUs = 30000;

    bool isTicking() const { return tickId_ != 0; }
    // Frames ticked by every animated area of the process (for tests and benchmarks).
    static std::uint64_t totalTicks();

protected:
    void on_map() override;
    void on_unmap() override;
    // Called on every frame with the frame time in microseconds (monotonic); redraws by default.
    virtual void onFrame(std::int64_t frameTimeUs);

private:
    static gboolean tick(GtkWidget* widget, GdkFrameClock* clock, gpointer self);
    guint tickId_ = 0;
    std::int64_t lastFrameUs_ = -1;
};

} // namespace kv::app
