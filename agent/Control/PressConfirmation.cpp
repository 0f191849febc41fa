/*
 * Collects up to three sources that can confirm a press and polls them until one does. The order
 * of calls matters: construction notes the event count, `beforePress` takes the pixel baseline and
 * starts the page watch, the caller sends the press, and `wait` compares against those starting
 * points. The environment is held by reference and must outlive the object.
 */
#include "agent/Control/PressConfirmation.h"

#include "agent/Core/AgentEnvironment.h"

#include <algorithm>

namespace kv::agent {

namespace {

using namespace std::chrono_literals;

// Between two looks at the pixels: a look at a small region takes well under a millisecond.
constexpr auto kLookInterval = 15ms;
// Between two looks at the page's answer, which comes on its own.
constexpr auto kPageLookInterval = 4ms;
// How long the page listens for the press: beyond any wait for it.
constexpr auto kPageWatchLimit = 2s;

std::optional<platform::Rect> frameOf(const std::optional<UIElement>& element) {
    return element ? element->frame() : std::nullopt;
}

} // namespace

PressConfirmation::PressConfirmation(const AgentEnvironment& environment,
                                     const std::optional<UIElement>& pressed, platform::Point point)
    : environment_(environment), region_(environment.screen, PressedRegion::around(point, frameOf(pressed))),
      point_(point) {
    if (pressed)
        events_.emplace(*pressed);
    // A watch that did not open is dropped, so `events_` being set means events can arrive; `wait`
    // picks its deadline and its way of pausing by that.
    if (events_ && !events_->isOpen())
        events_.reset();
    seen_ = events_ ? events_->count() : 0;
}

void PressConfirmation::beforePress() {
    region_.beforePress();
    if (environment_.watchPagePress)
        page_ = environment_.watchPagePress(point_, kPageWatchLimit);
}

PressConfirmation::Sign PressConfirmation::wait(std::chrono::milliseconds guard,
                                                std::chrono::milliseconds withoutEvents,
                                                const platform::CancellationToken& token) {
    // With a guard of 60 ms and 20 ms without events, a page watch alone is enough to get the 60
    // ms.
    const auto until = std::chrono::steady_clock::now() + (events_ || page_ ? guard : withoutEvents);
    for (;;) {
        // Capped at `until`, so the last pause does not overrun the deadline.
        const auto next = std::min(until, std::chrono::steady_clock::now() +
                                              (pageMayAnswer() ? kPageLookInterval : kLookInterval));
        if (events_) {
            if (events_->waitBeyond(seen_, next, token))
                return Sign::event;
        } else if (auto left = next - std::chrono::steady_clock::now(); left > 0ms) {
            environment_.clock->sleep(left, token);
        }
        if (token.isCancelled())
            return Sign::none;
        // Other answers do not end the wait; events and pixels may still confirm the press.
        if (page_ && page_->answer() == PagePressWatch::Answer::received)
            return Sign::page;
        if (region_.changedAndSettled())
            return Sign::pixels;
        // Checked last, so even a zero guard gets one look at the page and the pixels.
        if (std::chrono::steady_clock::now() >= until)
            return Sign::none;
    }
}

bool PressConfirmation::pageMayAnswer() const {
    return page_ && page_->answer() == PagePressWatch::Answer::pending;
}

} // namespace kv::agent
