/*
 * Keeps the tooltip's published state in step with pointer reports by means of two timers. show()
 * arms one that publishes the pending text, hide() arms the other to run hideCheck(), and
 * hovering_ lets either callback see where the pointer is when it fires.
 */
#include "app/ui/TooltipController.h"

#include <utility>

namespace kv::app {

TooltipController::~TooltipController() {
    timers_.cancel(showTask_);
    timers_.cancel(hideTimer_);
}

TooltipController& TooltipController::shared() {
    static GLibTimers timers;
    static TooltipController controller(timers);
    return controller;
}

void TooltipController::show(std::string newText, platform::Point anchor, WindowKey newWindow) {
    timers_.cancel(showTask_);
    timers_.cancel(hideTimer_);
    hideTimer_ = 0;
    hovering_ = true;
    showTask_ = timers_.start(showDelay, [this, newText = std::move(newText), anchor, newWindow] {
        showTask_ = 0;
        // hide(false) leaves the show timer running, so an early exit is caught here: enter at 0,
        // leave at 499, and the callback at 500 finds hovering_ false.
        if (!hovering_)
            return;
        // Visibility is set last so that its observers already read the new window, text and
        // anchor.
        window.set(newWindow);
        text.set(newText);
        position.set(anchor);
        isVisible.set(true);
        timers_.cancel(hideTimer_);
        hideTimer_ = timers_.start(hideDelay, [this] { hideCheck(); });
    });
}

void TooltipController::hide(bool nowHovering) {
    hovering_ = nowHovering;
    timers_.cancel(hideTimer_);
    hideTimer_ = 0;
    if (nowHovering)
        return;
    hideTimer_ = timers_.start(hideDelay, [this] { hideCheck(); });
}

void TooltipController::hideCheck() {
    hideTimer_ = 0;
    if (hovering_)
        return;
    timers_.cancel(showTask_);
    showTask_ = 0;
    isVisible.set(false);
}

void TooltipController::controlRemoved() {
    timers_.cancel(showTask_);
    timers_.cancel(hideTimer_);
    showTask_ = hideTimer_ = 0;
    isVisible.set(false);
}

} // namespace kv::app
