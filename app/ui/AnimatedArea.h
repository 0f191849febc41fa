#pragma once
// A drawing area that animates only while it is mapped: it joins the process's one frame tick
// (FrameTicker) when it is mapped and leaves it when it is unmapped, so hidden indicators cost
// nothing. Each frame calls onFrame, which decides what changed and asks for a redraw of only that
// rectangle (nothing when the picture is the same).
//
// Pacing: every display frame, or every second one for animations whose look does not suffer from
// it. Every half-rate area takes the same frames, so their redraws share one paint of the window,
// and while no area wants every frame the tick does not wake for the others.

#include "app/ui/FrameTicker.h"

#include <gtkmm/drawingarea.h>

#include <cstdint>

namespace kv::app {

enum class FramePacing { everyFrame, halfRate };

class AnimatedArea : public Gtk::DrawingArea {
public:
    explicit AnimatedArea(FramePacing pacing = FramePacing::everyFrame);
    ~AnimatedArea() override;

    bool isTicking() const { return token_ != 0; }
    // Frames handed to onFrame by every animated area of the process (for tests and benchmarks).
    static std::uint64_t totalTicks();
    // Redraws asked for by every animated area of the process.
    static std::uint64_t totalRedraws();

protected:
    void on_map() override;
    void on_unmap() override;
    // Called on every frame with the frame time in microseconds (monotonic); redraws all by default.
    virtual void onFrame(std::int64_t frameTimeUs);
    // Asks for a redraw of a rectangle of the area (clipped to it), or of all of it.
    void redraw(double x, double y, double width, double height);
    void redrawAll();

private:
    void tick(std::int64_t frameTimeUs);
    void leaveTicker();

    FramePacing pacing_;
    FrameTicker::Token token_ = 0;
};

} // namespace kv::app
