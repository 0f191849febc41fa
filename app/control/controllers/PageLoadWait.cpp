/*
 * Blocks a caller until a page has settled, in two independent ways. One polls the tab's load
 * state and sleeps between checks; the other sleeps on a condition variable until a load's handler
 * stores an outcome. Both also end on cancellation.
 */
#include "app/control/controllers/PageLoadWait.h"

#include "app/services/Logger.h"
#include "platform/core/Geometry.h"

namespace kv::app {

void waitForPageLoading(ControlledTab* tab, platform::Clock& clock, const PageLoadWaitOptions& options,
                        const platform::CancellationToken& token) {
    const auto start = clock.now();
    bool stillLoading = true;
    while (stillLoading && !token.isCancelled()) {
        const auto state = tab ? tab->loadState() : std::nullopt;
        stillLoading = state && state->agentIsRunning && state->isLoading;
        // Tested after the state check and before the sleep: with a 5.0 s limit the checks at 0 to
        // 4.8 s go on, and the one at 5.4 s ends the wait.
        if (options.maxTime && clock.secondsSince(start) >= *options.maxTime) {
            Logger::debug("Max time exceeded. Exiting wait loop.");
            stillLoading = false;
        } else if (stillLoading) {
            Logger::debug("wait 0.6s for page loading");
            clock.sleep(pageLoadPollInterval, token);
        }
    }
    if (options.closingLine == ClosingLine::log)
        Logger::debug("wait if loading waited for " + platform::formatDouble(clock.secondsSince(start)) +
                      " seconds");
}

std::shared_ptr<agent::OutcomeV2> LoadCompletionBox::wait(std::chrono::milliseconds timeout,
                                                          const platform::CancellationToken& token) {
    // The callback takes the mutex so that its notify cannot fall between the waiter's predicate
    // check and its sleep. Declared before the lock, it is destroyed after the mutex is released.
    platform::CancellationCallback wake(token, [this] {
        std::lock_guard lock(mutex_);
        arrived_.notify_all();
    });
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [&] { return outcome_ != nullptr || token.isCancelled(); });
    return outcome_;
}

// The handler shares ownership of the box, so an outcome that arrives after the waiter has given
// up still has a place to go.
std::function<void(std::shared_ptr<agent::OutcomeV2>)>
openCompletionHandler(std::shared_ptr<LoadCompletionBox> box) {
    return [box](std::shared_ptr<agent::OutcomeV2> outcome) {
        Logger::debug("load url completed: kv::agent::OutcomeV2");
        {
            std::lock_guard lock(box->mutex_);
            box->outcome_ = std::move(outcome);
        }
        box->arrived_.notify_all();
    };
}

} // namespace kv::app
