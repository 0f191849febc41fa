/*
 * Waits on the token's cancellation state when it has one, so a cancel can cut the sleep short;
 * otherwise blocks the thread for the whole duration.
 */
#include "platform/core/Clock.h"

#include <thread>

namespace kv::platform {

bool SystemClock::sleepFor(Duration d, const CancellationToken& token) {
    if (token.isCancelled())
        return false;
    if (const CancellationState* state = token.state())
        return state->waitFor(d);
    std::this_thread::sleep_for(d);
    return true;
}

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

} // namespace kv::platform
