#pragma once
// The one tooltip of the application: its text, its anchor and whether it shows. A control that has
// a tooltip reports the pointer entering (hide(true), then show) and leaving (hide(false)); the
// bubble appears when the pointer has rested 0.5 s and goes 0.5 s after it left; re-entering within
// that time keeps it. Every window's overlay observes the one controller but draws the bubble only
// when the reporting control is in its own window. Main thread only.

#include "app/ui/TimerSource.h"
#include "platform/core/Geometry.h"
#include "platform/core/Published.h"

#include <chrono>
#include <string>

namespace kv::app {

class TooltipController {
public:
    static constexpr std::chrono::milliseconds showDelay{500};
    static constexpr std::chrono::milliseconds hideDelay{500};
    static constexpr std::chrono::milliseconds fadeDuration{200};

    // Identifies the window of the reporting control (the overlay compares it with its own).
    using WindowKey = const void*;

    explicit TooltipController(TimerSource& timers) : timers_(timers) {}
    ~TooltipController();
    TooltipController(const TooltipController&) = delete;
    TooltipController& operator=(const TooltipController&) = delete;

    // The process's controller on the main loop's timers, made on first use.
    static TooltipController& shared();

    // Shows text at anchor (window coordinates: x the bubble's centre, y its bottom edge) after the
    // show delay, unless the pointer has left by then.
    void show(std::string text, platform::Point anchor, WindowKey window = nullptr);
    // Records whether the pointer is over a control; when not, arms the hide check.
    void hide(bool hovering);
    // The control with the tooltip left its window: the bubble goes at once.
    void controlRemoved();

    platform::Published<std::string> text;
    platform::Published<platform::Point> position;
    platform::Published<bool> isVisible{false};
    platform::Published<WindowKey> window{nullptr};

    bool hovering() const { return hovering_; }

private:
    void hideCheck();

    TimerSource& timers_;
    TimerSource::TimerId showTask_ = 0;
    TimerSource::TimerId hideTimer_ = 0;
    bool hovering_ = false;
};

} // namespace kv::app
