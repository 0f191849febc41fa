/*
 * Polls the number of visible elements in a window until it has been quiet long enough, taking
 * time and sleep from the environment's clock. checkIfStable looks the window up again on each
 * pass and tolerates small changes, while checkIfStableV2 keeps the first window and wants equal
 * counts. The bulk count and ElementCountSettling are a separate pair of steps without a loop: the
 * caller feeds one count after another and decides on the pauses.
 */
#include "agent/Perception/StabilityWait.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/EngagementFilters.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Perception/Observation.h"
#include "llm/Log.h"

#include <cmath>

namespace kv::agent {
namespace {

// Seconds, shared by both waits. The message in checkIfStable spells the number out, so the two
// must change together.
constexpr double kTimeLimit = 20.0;

std::optional<UIElement> frontWindowOfOpenApp(const AgentEnvironment& environment) {
    auto app = openApplicationByAppName(environment, std::nullopt);
    if (!app)
        return std::nullopt;
    return app->focusedWindow();
}

size_t visibleCount(const UIElement& window) {
    return Kevolax::getAllVisibleElements(window).size();
}

} // namespace

bool checkIfStable(const AgentEnvironment& environment) {
    auto window = frontWindowOfOpenApp(environment);
    if (!window)
        return false;
    platform::Clock& clock = *environment.clock;
    size_t current = visibleCount(*window);
    const auto start = clock.now();
    // Starting at the first count means a window that never changes is reported stable after a
    // little more than 1 s.
    auto lastChange = start;
    auto now = start;
    for (;;) {
        const size_t previous = current;
        if (std::chrono::duration<double>(now - start).count() >= kTimeLimit) {
            llm::printLine("Time limit of 20.0 second(s) reached. Exiting loop.");
            return false;
        }
        window = frontWindowOfOpenApp(environment);
        if (!window)
            return false;
        current = visibleCount(*window);
        // Converted to float before subtracting, because a falling size_t count would wrap. From
        // 100 to 125 gives 0.25 and restarts the quiet period; 100 to 115 gives 0.15 and does not.
        // Zero to zero gives NaN, which compares false and so counts as quiet.
        const float change = std::fabs(float(current) - float(previous)) / float(previous);
        if (change > 0.2f)
            lastChange = clock.now();
        now = clock.now();
        if (std::chrono::duration<double>(now - lastChange).count() > 1.0)
            return true;
        clock.sleep(stabilityPassPause);
    }
}

bool checkIfStableV2(const AgentEnvironment& environment, std::optional<double> stableTime) {
    const double wanted = stableTime.value_or(1.0);
    auto window = frontWindowOfOpenApp(environment);
    if (!window)
        return false;
    platform::Clock& clock = *environment.clock;
    size_t current = visibleCount(*window);
    const auto start = clock.now();
    auto lastChange = start;
    for (;;) {
        const size_t previous = current;
        const auto now = clock.now();
        current = visibleCount(*window);
        if (current != previous)
            lastChange = now;
        else if (std::chrono::duration<double>(now - lastChange).count() > wanted)
            return true;
        // Tested after stability, so a pass that crosses both limits still returns true.
        if (std::chrono::duration<double>(now - start).count() > kTimeLimit)
            return false;
        clock.sleep(stabilityPassPause);
    }
}

std::optional<size_t> focusedWindowElementCountInBulk(const AgentEnvironment& environment) {
    auto window = Kevolax::getFrontmostAppWindow(environment);
    if (!window)
        return std::nullopt;
    platform::PrefetchSpec spec;
    spec.attributes = {};
    spec.textRuns = platform::PrefetchSpec::TextRuns::skip;
    auto nodes = window->backend().prefetchSubtree(window->node(), spec);
    if (!nodes)
        return std::nullopt;
    return nodes->size();
}

bool ElementCountSettling::settledWith(std::optional<size_t> count) {
    if (!count || *count <= 1) {
        previous_.reset();
        return false;
    }
    // An absent previous_ differs from any present count, so the first count never settles. The
    // counts 1, 40, 55, 55 give false, false, false, true.
    const bool settled = previous_ == count;
    previous_ = count;
    return settled;
}

} // namespace kv::agent
