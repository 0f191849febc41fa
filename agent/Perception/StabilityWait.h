#pragma once
// Waiting until the front application's focused window stops changing, judged by its number of
// visible elements. Both waits give up after 20 seconds and pause 50 ms between passes so that a
// waiting agent does not keep a core busy.

#include <chrono>
#include <cstddef>
#include <optional>

namespace kv::agent {

struct AgentEnvironment;

inline constexpr std::chrono::milliseconds stabilityPassPause{50};

// Stable when the count stays within 20 % of the previous pass for more than 1 s; follows a change of
// focused window. False on time-out or without a focused window.
bool checkIfStable(const AgentEnvironment& environment);
// Stable when the count of the first focused window does not change at all for more than `stableTime`
// seconds (1.0 when absent).
bool checkIfStableV2(const AgentEnvironment& environment, std::optional<double> stableTime = std::nullopt);

// The number of elements in the front application's focused window, from one bulk read of its
// subtree (no frames, no text runs); absent without a focused window or when the read fails.
std::optional<size_t> focusedWindowElementCountInBulk(const AgentEnvironment& environment);

// Whether a window that is loading has settled: two counts in a row that are equal, and more than
// the window alone. An absent count (no window yet) starts over.
class ElementCountSettling {
public:
    // Takes the next count; true once it equals the one before.
    bool settledWith(std::optional<size_t> count);

private:
    std::optional<size_t> previous_;
};

} // namespace kv::agent
