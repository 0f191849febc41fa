#pragma once
// One tick for every animated view of the process, at the display's frame rate (60 a second):
// the first subscriber starts it, the last to leave stops it, so nothing wakes the main loop while
// no animation is on screen. Each tick calls every subscriber once, in the order they subscribed,
// with the tick's time and number; a subscriber may leave, or others join, from inside its call.
//
// Why not the windows' frame clocks: a GTK 3 frame clock kept updating runs every phase of a frame
// (events, layout, paint) sixty times a second even when nothing changed. With this tick a window
// paints only on the frames where an animation asked for a redraw. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kv::app {

class FrameTicker {
public:
    static constexpr std::int64_t frameIntervalUs = 16667;

    // frameTimeUs: monotonic microseconds; frame: counts the ticks since the process began.
    using Callback = std::function<void(std::int64_t frameTimeUs, std::uint64_t frame)>;
    using Token = std::uint64_t;

    // A half-rate subscriber is called on every second frame of the display's frame grid (the
    // same frames for all of them). While every subscriber is half-rate the tick sleeps through
    // the other frames instead of waking for them.
    enum class Rate { everyFrame, halfRate };

    static Token subscribe(Callback callback, Rate rate = Rate::everyFrame);
    static void unsubscribe(Token token);

    // Whether the tick runs, and how many subscribers it has (for tests).
    static bool isRunning();
    static std::size_t subscribers();
    // Ticks so far (the times the tick woke and called its subscribers).
    static std::uint64_t frames();
    // The wall-clock time of the current tick, in seconds since 1970, read once per tick so that
    // every subscriber sees the same moment (outside a tick: now).
    static double frameWallSeconds();
};

} // namespace kv::app
