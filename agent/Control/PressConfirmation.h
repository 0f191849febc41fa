#pragma once
// Waiting for an application to show that it handled a press: its accessibility event (focus moved,
// a value, name or layout changed), the web page of this program under the press saying it received
// it (and its script did not take it over, to answer later), or the pixels around the press point
// changing and holding still. Opened before the press and waited on after it; the wait ends at the
// first sign, and its deadline is only a guard for a press the application handles without any.

#include "agent/Perception/PagePressWatch.h"
#include "agent/Perception/PressedRegion.h"
#include "agent/element/ApplicationEvents.h"
#include "platform/core/Cancellation.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace kv::agent {

struct AgentEnvironment;

class PressConfirmation {
public:
    enum class Sign { event, page, pixels, none };

    // Watches the application of `pressed` (when known) and the screen around `point`.
    PressConfirmation(const AgentEnvironment& environment, const std::optional<UIElement>& pressed,
                      platform::Point point);

    // Just before the press is sent: the last look at the pixels, and the watch on the page there.
    void beforePress();
    // After the press: until a sign, the guard's time, or the token is cancelled. Without a watch on
    // the application's events or its page only the pixels can tell, and the wait is `withoutEvents`
    // at most.
    Sign wait(std::chrono::milliseconds guard, std::chrono::milliseconds withoutEvents,
              const platform::CancellationToken& token);

private:
    bool pageMayAnswer() const;

    const AgentEnvironment& environment_;
    std::optional<ApplicationEvents> events_;
    uint64_t seen_ = 0;
    PressedRegion region_;
    platform::Point point_;
    std::shared_ptr<PagePressWatch> page_;
};

} // namespace kv::agent
