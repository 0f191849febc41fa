#pragma once
// Waiting for a tab's page: polls the tab every 0.6 s while its page loads and its agent runs, up to
// a maximum time; and the completion a blocked caller hands to a URL load.

#include "agent/Core/OutcomeV2.h"
#include "app/control/controllers/ControlledTab.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kv::app {

enum class ClosingLine { log, omit };

struct PageLoadWaitOptions {
    // Seconds; absent: until the page is loaded, the agent stops or the token is cancelled.
    std::optional<double> maxTime = 5.0;
    ClosingLine closingLine = ClosingLine::log;
};

inline constexpr std::chrono::milliseconds pageLoadPollInterval{600};

// Returns once the tab is gone, its agent stopped, its page loaded, the time is up or the token is
// cancelled. Blocks; the tab answers from the main thread.
void waitForPageLoading(ControlledTab* tab, platform::Clock& clock, const PageLoadWaitOptions& options = {},
                        const platform::CancellationToken& token = {});

// The completion of a URL load that a caller waits for: the load stores its outcome and wakes the
// caller, on any thread. The caller's wait is bounded.
class LoadCompletionBox {
public:
    // The outcome, or absent when none arrived in time or the token was cancelled.
    std::shared_ptr<agent::OutcomeV2> wait(std::chrono::milliseconds timeout,
                                           const platform::CancellationToken& token = {});

    static std::shared_ptr<LoadCompletionBox> make() { return std::make_shared<LoadCompletionBox>(); }

private:
    friend std::function<void(std::shared_ptr<agent::OutcomeV2>)>
    openCompletionHandler(std::shared_ptr<LoadCompletionBox> box);
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::shared_ptr<agent::OutcomeV2> outcome_; // guarded by mutex_
};

// The completion for a blocked caller: logs "load url completed: " + the outcome type's name,
// stores the outcome in the box and wakes the caller.
std::function<void(std::shared_ptr<agent::OutcomeV2>)>
openCompletionHandler(std::shared_ptr<LoadCompletionBox> box);

} // namespace kv::app
