/*
 * Turns requests to move, click, drag and scroll into events on the environment's input sink, with
 * pauses taken from its clock. Without an input sink nothing is posted. The animated move goes
 * through one function, which cancels the whole run when the user takes the pointer; the click and
 * drag built on it stop at a cancelled result, and the scroll loops watch the run's token. Direct
 * and queued scrolls end in one chunk function and share a single wheel scroller, guarded by a
 * mutex because the queue runs on another thread.
 */
#include "agent/Control/Mouse.h"

#include "agent/Core/AgentEnvironment.h"
#include "llm/Log.h"
#include "platform/core/WorkQueue.h"
#include "platform/input/AnimatedMove.h"
#include "platform/input/PointerActions.h"
#include "platform/input/WheelScroller.h"

#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using llm::printLine;

// Scrolls started by scrollMouseByAsync run here, one after another; the queue is joined (and its
// scrolls cancelled) when the process ends.
platform::WorkQueue& asyncScrolls() {
    // Created at the first queued scroll. A serial queue keeps the chunks of two scrolls from
    // interleaving.
    static platform::WorkQueue queue({.kind = platform::WorkQueue::Kind::serial, .name = "kv-scroll"});
    return queue;
}

// One scroller for the process, so that the remainder of small scrolls carries over between calls.
struct SharedScroller {
    // Held for a whole chunk, since a direct scroll and one on the queue may reach the scroller at
    // the same time.
    std::mutex mutex;
    // Empty until the first chunk and after resetWheelRemainder; postScrollChunk builds it when
    // needed.
    std::optional<platform::WheelScroller> scroller;
};
SharedScroller& sharedScroller() {
    static SharedScroller shared;
    return shared;
}

// Sends one chunk to the shared scroller, which turns the wheel only when enough pixels have
// gathered. At 50 pixels a click, chunks of 20, 20 and 20 give one click, at the third.
void postScrollChunk(const AgentEnvironment& services, double pixels) {
    if (!services.input)
        return;
    auto& shared = sharedScroller();
    std::lock_guard lock(shared.mutex);
    // The click size is fixed when the scroller is built, so another size needs a new scroller,
    // and the pixels gathered by the old one are dropped.
    if (!shared.scroller || shared.scroller->pixelsPerWheelClick() != services.pixelsPerWheelClick)
        shared.scroller.emplace(services.pixelsPerWheelClick);
    (void)shared.scroller->scrollBy(*services.input, pixels);
}

// Both halves of a click; the release is sent whenever the press went out.
void pressAndRelease(platform::InputSink& input, platform::MouseButton button) {
    // A release without its press would be a stray event, so a refused press sends nothing more.
    if (input.buttonDown(button))
        (void)input.buttonUp(button);
}

// Indexed by the value of ElementPosition: the order here must stay that of the enumerators, and a
// new position needs its text at the same place.
constexpr std::array<std::string_view, 10> kPositionTexts = {
    "topleft",     "topcenter",  "topright",     "middleleft",  "center",
    "middleright", "bottomleft", "bottomcenter", "bottomright", "anywhere"};

} // namespace

std::string_view toString(ClickType type) {
    switch (type) {
    case ClickType::left:
        return "left";
    case ClickType::right:
        return "right";
    case ClickType::doubleClick:
        return "doubleClick";
    }
    // Reached only by a value that is none of the enumerators.
    return "left";
}

// Compares with the texts of toString, so the two directions cannot drift apart. The match is
// exact, including case.
std::optional<ClickType> clickTypeFromString(std::string_view text) {
    // A new click type must be added to this list as well, or its text is not recognised.
    for (ClickType type : {ClickType::left, ClickType::right, ClickType::doubleClick}) {
        if (toString(type) == text)
            return type;
    }
    return std::nullopt;
}

std::string_view toString(ElementPosition position) {
    return kPositionTexts[size_t(position)];
}

std::optional<ElementPosition> elementPositionFromString(std::string_view text) {
    // The index of the matching text is the enumerator's value.
    for (size_t i = 0; i < kPositionTexts.size(); ++i) {
        if (kPositionTexts[i] == text)
            return ElementPosition(i);
    }
    return std::nullopt;
}

Point getCoordinate(ElementPosition position, const Rect& rect) {
    // For a rectangle at the origin, 60 wide and 120 high, dx is 10 and dy is 20: left is 10,
    // right 50, top 20 and bottom 100.
    const double dx = rect.width() / 6, dy = rect.height() / 6;
    const double left = rect.minX() + dx, right = rect.maxX() - dx, top = rect.minY() + dy,
                 bottom = rect.maxY() - dy;
    switch (position) {
    case ElementPosition::topLeft:
        return {left, top};
    case ElementPosition::topCenter:
        return {rect.midX(), top};
    case ElementPosition::topRight:
        return {right, top};
    case ElementPosition::middleLeft:
        return {left, rect.midY()};
    case ElementPosition::middleRight:
        return {right, rect.midY()};
    case ElementPosition::bottomLeft:
        return {left, bottom};
    case ElementPosition::bottomCenter:
        return {rect.midX(), bottom};
    case ElementPosition::bottomRight:
        return {right, bottom};
    case ElementPosition::center:
    case ElementPosition::anywhere:
        break;
    }
    return rect.center();
}

// The frame is read afresh at each call; an element without a frame has no point.
std::optional<Point> getCoordinate(ElementPosition position, const UIElement& element) {
    auto frame = element.frame();
    if (!frame)
        return std::nullopt;
    return getCoordinate(position, *frame);
}

// A caller cannot tell an unreadable pointer from one that really is in the top-left corner.
Point cgGetMouseLocation(const AgentEnvironment& environment) {
    auto input = environment.input;
    if (!input)
        return {0, 0};
    auto location = input->pointerPosition();
    return location ? *location : Point{0, 0};
}

bool clickMouse(const AgentEnvironment& environment, std::optional<Point> point, ClickType type,
                bool withCommand) {
    const AgentEnvironment& services = environment;
    if (!services.input)
        return false;
    // Only a check that the pointer can be read; it comes before the first event, so a false
    // result leaves no key or button down.
    auto location = services.input->pointerPosition();
    if (!location)
        return false;
    platform::InputSink& input = *services.input;
    // Remembers whether the key really went down, because only then may it be released below. The
    // pauses depend on withCommand alone, so they happen even when the key was refused.
    const bool commandDown = withCommand && input.keyDown(services.modifiers.command).has_value();
    if (withCommand)
        services.clock->sleep(60ms);
    if (point && platform::isUsableCoordinate(*point))
        (void)input.moveTo(*point);
    const auto button = type == ClickType::right ? platform::MouseButton::right : platform::MouseButton::left;
    pressAndRelease(input, button);
    // The second press and release follow with no pause between the pairs.
    if (type == ClickType::doubleClick)
        pressAndRelease(input, button);
    if (withCommand) {
        services.clock->sleep(60ms);
        if (commandDown)
            (void)input.keyUp(services.modifiers.command);
    }
    return true;
}

void clickMouseAt(const AgentEnvironment& environment, Point targetLocation, const ClickAtOptions& options) {
    const AgentEnvironment& services = environment;
    if (!services.input)
        return;
    if (options.slower) {
        // A move the user stopped (or that never arrived) must not end in a click at the target.
        if (slowlyMoveMouseTo(environment, targetLocation) != OutcomeType::success)
            return;
    } else if (!platform::isUsableCoordinate(targetLocation) || !services.input->moveTo(targetLocation)) {
        // The jump has the same rule as the animated move: no arrival, no click.
        return;
    }
    // Leaves before Command is touched, so a mere move sends no key events.
    if (options.noclick)
        return;
    platform::InputSink& input = *services.input;
    // As in clickMouse, Command is released only if it went down; the pauses here are 10 ms
    // instead of 60.
    const bool commandDown = options.withCommand && input.keyDown(services.modifiers.command).has_value();
    if (options.withCommand)
        services.clock->sleep(10ms);
    pressAndRelease(input, platform::MouseButton::left);
    if (options.withCommand) {
        services.clock->sleep(10ms);
        if (commandDown)
            (void)input.keyUp(services.modifiers.command);
    }
}

// Runs the animated move to its end on the calling thread and reduces its result to success,
// canceled or failure.
OutcomeType slowlyMoveMouseTo(const AgentEnvironment& environment, Point targetLocation) {
    const AgentEnvironment& services = environment;
    if (!services.input || !services.input->pointerPosition())
        return OutcomeType::failure;
    const platform::CancellationToken token = services.runToken();
    // A run that is already cancelled moves nothing, which makes later moves of the same run end
    // at once.
    if (token.isCancelled())
        return OutcomeType::canceled;
    const platform::MoveResult result = platform::animatedMove(
        *services.input, *services.clock, targetLocation, platform::MoveOptions{}, token, [&services] {
            // Called when the user takes the pointer: it cancels the run, not just this move, so
            // other loops that watch the run's token stop too.
            services.cancelRun();
            printLine("Disengaging autopilot mode.");
        });
    // Takeover and cancellation look the same to callers; both mean that they must not go on to
    // click or drag.
    switch (result) {
    case platform::MoveResult::arrived:
        return OutcomeType::success;
    case platform::MoveResult::takenOver:
    case platform::MoveResult::cancelled:
        return OutcomeType::canceled;
    case platform::MoveResult::failed:
        break;
    }
    return OutcomeType::failure;
}

double distanceBetweenPoints(Point point1, Point point2) {
    return std::hypot(point1.x - point2.x, point1.y - point2.y);
}

double distanceFromPointToLine(Point point, Point lineStart, Point lineEnd) {
    return platform::distanceToLine(point, lineStart, lineEnd);
}

OutcomeType Mouse::clickAndDrag(const AgentEnvironment& environment, std::optional<Point> from, Point to) {
    const AgentEnvironment& services = environment;
    if (!services.input || !platform::isUsableCoordinate(to))
        return OutcomeType::failure;
    if (from) {
        const OutcomeType moved = slowlyMoveMouseTo(environment, *from);
        // The user has the pointer or the run is over, so the button is not pressed.
        if (moved == OutcomeType::canceled)
            return moved;
        services.clock->sleep(60ms);
    }
    platform::InputSink& input = *services.input;
    if (!input.pointerPosition())
        return OutcomeType::failure;
    // Without a press there is nothing to drag or release.
    if (!input.buttonDown(platform::MouseButton::left))
        return OutcomeType::failure;
    // From here the button is held. The result of the move is not looked at, so that the release
    // is sent in either case.
    services.clock->sleep(60ms);
    (void)input.moveTo(to);
    services.clock->sleep(60ms);
    (void)input.buttonUp(platform::MouseButton::left);
    return OutcomeType::success;
}

OutcomeType Mouse::scrollMouseBy(const AgentEnvironment& environment, double amount) {
    // Must come before the cast below: converting NaN, infinity or a value beyond the range of
    // long long is undefined.
    if (!std::isfinite(amount) || std::fabs(amount) > 1e9) {
        llm::systemLog("scrollMouseBy refused the amount " + platform::formatDouble(amount) + ".");
        return OutcomeType::failure;
    }
    // The cast cuts towards zero: 0.7 and -0.7 both become 0.
    const long long n = static_cast<long long>(amount);
    if (n == 0) {
        llm::systemLog("scrollMouseBy amount rounded to 0, original input is " +
                       platform::formatDouble(amount) +
                       ". Please check whether the calling code is correct.");
        return OutcomeType::success;
    }
    // The step has the sign of n and is never 0 here, so count is at least 1. 45 gives a step of
    // 20 and a count of 2, leaving 5 unscrolled; -7 gives one step of -7.
    const long long step = n > 0 ? std::min(n, 20LL) : std::max(n, -20LL);
    const long long count = n / step;
    const AgentEnvironment& services = environment;
    for (long long i = 0; i < count; ++i) {
        // Asked before each chunk, so a cancellation during the pause stops the scroll before the
        // wheel gets more.
        if (environment.runToken().isCancelled()) {
            llm::systemLog("Mouse.scrollMouseBy: canceled during scrolling");
            return OutcomeType::canceled;
        }
        postScrollChunk(services, double(step));
        services.clock->sleep(10ms);
    }
    return OutcomeType::success;
}

void resetWheelRemainder(const AgentEnvironment& /*environment*/) {
    auto& shared = sharedScroller();
    std::lock_guard lock(shared.mutex);
    // The next chunk builds a new scroller, which starts with nothing gathered.
    shared.scroller.reset();
}

void scrollMouseByAsync(const AgentEnvironment& environment, double amount,
                        std::function<void()> completion) {
    // The step is always a full 20 pixels, unlike scrollMouseBy, which shortens it for small
    // amounts. So 19 gives a count of 0 and scrolls nothing, while -45 gives two steps of -20.
    // Zero and NaN take the negative step but also end with a count of 0.
    const long long step = amount > 0 ? 20 : -20;
    const long long count =
        std::isfinite(amount) && std::fabs(amount) <= 1e9 ? static_cast<long long>(amount) / step : 0;
    // Nothing to queue: the completion runs on the calling thread, before this function returns.
    if (count < 1) {
        if (completion)
            completion();
        return;
    }
    // The queued scroll can outlive the caller's reference, so it shares ownership of the
    // environment. That requires an environment already held by a shared_ptr.
    const std::shared_ptr<const AgentEnvironment> services = environment.shared_from_this();
    const platform::CancellationToken runToken = services->runToken();
    asyncScrolls().post(
        [services, step, count,
         completion = std::move(completion)](const platform::CancellationToken& token) {
            // The token is checked before each chunk and also given to the sleep.
            for (long long i = 0; i < count && !token.isCancelled(); ++i) {
                postScrollChunk(*services, double(step));
                services->clock->sleep(10ms, token);
            }
            // A loop cut short by cancellation reaches this too; here the completion runs on the
            // queue's thread, so what it touches must allow that.
            if (completion)
                completion();
        },
        runToken);
}

} // namespace kv::agent
