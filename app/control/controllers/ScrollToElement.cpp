/*
 * Scrolls an element towards the vertical centre of a given area by a loop of turning the wheel,
 * pausing and measuring the element's live frame again. An element that already lies wholly inside
 * the area returns at once; otherwise the pointer is parked first, and the position it ends at
 * becomes the reference for noticing the user's hand. The loop carries the last measured frame,
 * the last distance and a divisor that shrinks the steps after an overshoot. Helpers that wait
 * tell a page that is late or still moving from one that has reached its end.
 */
#include "app/control/controllers/ScrollToElement.h"

#include "app/control/AccessibilityTreeText.h"
#include "app/control/controllers/PointerMotion.h"
#include "app/services/Logger.h"

#include <cmath>
#include <limits>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;

// The comparison is exact: a shift by a fraction of a pixel counts as movement.
bool sameFrame(const platform::Rect& a, const platform::Rect& b) {
    return a.minX() == b.minX() && a.minY() == b.minY() && a.width() == b.width() && a.height() == b.height();
}

// Without a visible point the pointer stays where it is. The outcome of the motion is dropped:
// scrollUntilCentered reads the pointer afresh afterwards and finds a cancelled token on its first
// pass.
void moveToScrollAnchor(const agent::UIElement& element, const platform::Rect& root,
                        platform::InputSink& input, platform::Clock& clock,
                        const platform::CancellationToken& token, const ScrollLimits& limits) {
    const auto anchor = visiblePoint(element, root);
    if (!anchor)
        return;
    Logger::debug("Found target location " + platform::toString(*anchor) + "!");
    slowlyMoveMouseTo(input, clock, *anchor, token);
    clock.sleep(limits.anchorPause, token);
}

// The page may still be moving from the last turn of the wheel (scrolling is animated): the frame
// once two readings a pause apart agree, or the latest reading after a few tries.
platform::Rect settledFrame(const agent::UIElement& element, platform::Rect last, platform::Clock& clock,
                            const platform::CancellationToken& token, const ScrollLimits& limits) {
    // With the default pause of 60 ms this waits at most 600 ms. An element whose frame can no
    // longer be read ends the wait with the last known frame.
    for (int reading = 0; reading < 10 && !token.isCancelled(); ++reading) {
        clock.sleep(limits.stepPause, token);
        const auto frame = element.liveFrame();
        if (!frame || sameFrame(*frame, last))
            break;
        last = *frame;
    }
    return last;
}

// After a turn of the wheel the element's frame stayed: its frame once it moves, or none. The page is
// given a moment; while the element is still out of view, up to the guard (a busy page takes the
// wheel late).
std::optional<platform::Rect> movedFrame(const agent::UIElement& element, const platform::Rect& last,
                                         const platform::Rect& root, platform::Clock& clock,
                                         const platform::CancellationToken& token,
                                         const ScrollLimits& limits) {
    clock.sleep(limits.anchorPause, token);
    auto frame = element.liveFrame();
    // The time waited starts at the first pause: with the defaults, 200 ms and then up to 80
    // readings 60 ms apart reach the guard of 5000 ms. An element whose centre is in view gets
    // only the first pause, since a page at its end will not move and the caller can accept that
    // place.
    for (auto waited = limits.anchorPause;
         frame && sameFrame(*frame, last) && !root.contains(frame->center()) &&
         waited < limits.unmovedGuard && !token.isCancelled();
         waited += limits.stepPause) {
        clock.sleep(limits.stepPause, token);
        frame = element.liveFrame();
    }
    // A frame that was lost and one that never moved both give none; the caller then decides by
    // the frame it read before the wait.
    if (frame && !sameFrame(*frame, last))
        return frame;
    return std::nullopt;
}

// Only the centre has to lie inside the area, so an element taller than the area can still
// succeed.
agent::OutcomePtr finalCheck(const platform::Rect& last, const platform::Rect& root) {
    if (root.contains(last.center())) {
        Logger::debug("Agent scrolled to target");
        return OutcomeV2::make(OutcomeType::success, {"Agent scroll to target"}, agent::Value(last));
    }
    const std::string message = "scrolled but webview frame does not contain element";
    Logger::error(message);
    return OutcomeV2::make(OutcomeType::failure, {message});
}

agent::OutcomePtr scrollUntilCentered(const agent::UIElement& element, const platform::Rect& root,
                                      platform::InputSink& input, platform::Clock& clock,
                                      const platform::CancellationToken& token, const ScrollLimits& limits) {
    const auto start = input.pointerPosition();
    if (!start)
        return OutcomeV2::make(OutcomeType::failure, {"the pointer cannot be read"});
    // One scroller serves the whole run, since it carries the part of a step smaller than a notch
    // into the next pass.
    platform::WheelScroller wheel(limits.pixelsPerNotch);
    // Nothing measured yet: the first pass sees the element infinitely far below and steps down by
    // the largest step, then measures.
    const double infinity = std::numeric_limits<double>::infinity();
    platform::Rect last{{infinity, infinity}, {0, 0}};
    // Zero stands for no earlier distance, so the first pass cannot count as an overshoot.
    double previousDelta = 0;
    double divisor = 2;
    bool relaxed = false;
    // For an area 700 high this is 35 pixels either side of the centre; it applies only once an
    // overshoot has set relaxed.
    const double tolerance = root.height() * 0.5 * 0.1;
    for (int pass = 0; pass < limits.maxPasses; ++pass) {
        const bool arrived =
            last.midY() == root.midY() || (relaxed && std::abs(last.midY() - root.midY()) <= tolerance);
        if (arrived) {
            // Once the page stops, the element may have gone on past the view: scroll back then.
            last = settledFrame(element, last, clock, token, limits);
            // On the last pass the frame is judged as it stands, because no pass is left to scroll
            // back.
            if (root.contains(last.center()) || pass + 1 == limits.maxPasses)
                return finalCheck(last, root);
        }
        if (token.isCancelled())
            return OutcomeV2::make(OutcomeType::canceled, {"scrolling was cancelled"});
        // Any change of position, however small, ends the run. Parking does not count, because
        // start was read after it.
        const auto now = input.pointerPosition();
        if (!now || now->x != start->x || now->y != start->y)
            return OutcomeV2::make(OutcomeType::failure, {"user moved mouse"});
        // Negative while the element is below the centre, which makes the step scroll down;
        // positive while it is above.
        const double delta = root.midY() - last.midY();
        // An element above the area also gets here: the first pass went down with a distance of
        // minus infinity, the second measures a positive one, and the step limit drops from a half
        // to a quarter of the height.
        if (previousDelta != 0 && previousDelta * delta < 0) {
            Logger::debug("deltaY changed sign from " + platform::formatDouble(previousDelta) + " to " +
                          platform::formatDouble(delta) + ". Something is wrong with the element {" +
                          element.overallDescription() +
                          "} Reducing scroll amount and relaxing the condition.");
            divisor *= 2;
            relaxed = true;
        }
        // Whole pixels, cut towards zero. A distance of 0.4 gives a step of 0; if the frame then
        // stays, the branch for an unmoved frame below reports success although the centres never
        // matched exactly.
        const double step = std::trunc(scrollStep(delta, root.height(), divisor));
        if (!wheel.scrollBy(input, step, platform::ScrollAxis::vertical, token))
            return OutcomeV2::make(OutcomeType::failure, {"the wheel could not be turned"});
        clock.sleep(limits.stepPause, token);
        const auto frame = element.liveFrame();
        if (!frame)
            return OutcomeV2::make(OutcomeType::failure, {"lost element frame"});
        // Not taken on the first pass for a finite frame, as last is still infinite; that pass
        // only measures.
        if (sameFrame(*frame, last)) {
            if (const auto later = movedFrame(element, last, root, clock, token, limits)) {
                last = *later;
                // Kept up to date on this path too, or an overshoot shown late would go unnoticed
                // by the next pass.
                previousDelta = delta;
                continue;
            }
            // The page took no more scrolling, as at its top or end, so an element short of the
            // centre is good enough while its own centre is in view.
            if (root.contains(frame->center())) {
                Logger::debug("Agent scrolled successfully");
                return OutcomeV2::make(OutcomeType::success, {"Agent scroll to target"},
                                       agent::Value(*frame));
            }
            Logger::error("Agent cannot scroll to target");
            return OutcomeV2::make(OutcomeType::failure, {"Agent cannot scroll to target"});
        }
        last = *frame;
        previousDelta = delta;
    }
    const auto message =
        "the element did not settle after " + std::to_string(limits.maxPasses) + " scroll passes";
    Logger::error(message);
    return OutcomeV2::make(OutcomeType::failure, {message});
}

} // namespace

// The cap also makes an infinite distance usable: minus infinity with a height of 700 and a
// divisor of 2 gives -350.
double scrollStep(double delta, double visibleHeight, double divisor) {
    const double largest = visibleHeight / divisor;
    if (std::abs(delta) <= largest)
        return delta;
    return delta > 0 ? largest : -largest;
}

agent::OutcomePtr scrollToElement(const agent::UIElement& element, const platform::Rect& root,
                                  platform::InputSink& input, platform::Clock& clock,
                                  const platform::CancellationToken& token, const ScrollLimits& limits) {
    // This shortcut asks for the whole frame inside the area, while the loop settles for the
    // centre. An unreadable frame does not fail here; the loop reports it after its first turn of
    // the wheel.
    if (const auto frame = element.liveFrame(); frame && root.contains(*frame))
        return OutcomeV2::make(OutcomeType::success, {}, agent::Value(*frame));
    Logger::debug("scroll to element: " + element.overallDescription());
    moveToScrollAnchor(element, root, input, clock, token, limits);
    return scrollUntilCentered(element, root, input, clock, token, limits);
}

} // namespace kv::app
