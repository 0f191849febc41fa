#pragma once
// Hands the heap's free pages back to the system once the program has been quiet for a while after
// a burst of work (start-up, a page load). The allocator keeps what a burst freed mapped for reuse;
// a browser that sits on a loaded page never reuses most of it. Main thread.

#include "app/ui/TimerSource.h"

#include <chrono>
#include <functional>

namespace kv::app {

class HeapTrim {
public:
    static constexpr std::chrono::milliseconds quietTime{3000};

    // trim: what gives the pages back (the allocator's trim; tests count calls).
    HeapTrim(TimerSource& timers, std::function<void()> trim);
    ~HeapTrim();
    HeapTrim(const HeapTrim&) = delete;
    HeapTrim& operator=(const HeapTrim&) = delete;

    // A burst of work ended: the trim runs quietTime after the last such call.
    void workEnded();

private:
    TimerSource& timers_;
    std::function<void()> trim_;
    TimerSource::TimerId pending_ = 0;
};

// The C library allocator's trim of every arena.
void trimProcessHeap();

} // namespace kv::app
