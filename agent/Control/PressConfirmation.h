#pragma once
// Waiting for an application to show that it handled a press: its accessibility event (focus moved,
// a value, name or layout changed) or the pixels around the press point changing and holding still.
// Opened before the press and waited on after it; the wait ends at the first sign, and its deadline
// is only a guard for a press the application handles without either.

#include "agent/Perception/PressedRegion.h"
#include "agent/element/ApplicationEvents.h"
#include "platform/core/Cancellation.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace kv::agent {

struct AgentEnvironment;

class PressConfirmation {
public:
    enum class Sign { event, pixels, none };

    // Watches the application of `pressed` (when known) and the screen around `point`.
    PressConfirmation(const AgentEnvironment& environment, const std::optional<UIElement>& pressed,
                      platform::Point point);

    // Just before the press is sent.
    void beforePress();
    // After the press: until a sign, the guard's time, or the token is cancelled. Without a watch on
    // the application's events only the pixels can tell, and the wait is `withoutEvents` at most.
    Sign wait(std::chrono::milliseconds guard, std::chrono::milliseconds withoutEvents,
              const platform::CancellationToken& token);

private:
    const AgentEnvironment& environment_;
    std::optional<ApplicationEvents> events_;
    uint64_t seen_ = 0;
    PressedRegion region_;
};

} // namespace kv::agent
