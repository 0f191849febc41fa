/*
 * Restarts one timer at every burst's end, so only the last burst leads to a trim.
 */
#include "app/shell/HeapTrim.h"

#include <malloc.h>

#include <utility>

namespace kv::app {

HeapTrim::HeapTrim(TimerSource& timers, std::function<void()> trim)
    : timers_(timers), trim_(std::move(trim)) {}

HeapTrim::~HeapTrim() {
    timers_.cancel(pending_);
}

void HeapTrim::workEnded() {
    timers_.cancel(pending_);
    pending_ = timers_.start(quietTime, [this] {
        // Cleared first, so a timer started from within trim_ keeps its id.
        pending_ = 0;
        trim_();
    });
}

void trimProcessHeap() {
    malloc_trim(0);
}

} // namespace kv::app
