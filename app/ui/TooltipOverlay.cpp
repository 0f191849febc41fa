/*
 * Draws the controller's state in one window. Every observed change leads to update(), which
 * copies the state into the bubble, picks a target opacity and starts a fade if none is running;
 * fadeStep() then moves the opacity towards that target. Position is settled separately, when the
 * root overlay is allocated and asks placeBubble(). At the other end attachTooltip() turns a
 * control's hover and unmap events into controller calls.
 */
#include "app/ui/TooltipOverlay.h"

#include "app/ui/HoverAwareView.h"

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

namespace kv::app {

namespace {

constexpr int kFadeStepMs = 16;

// get_toplevel() returns the topmost ancestor even when that is no window, hence the second test.
// A widget outside a window gives null, which ownsBubble() accepts for every overlay.
TooltipController::WindowKey windowKeyOf(Gtk::Widget& widget) {
    Gtk::Widget* top = widget.get_toplevel();
    return top && top->get_is_toplevel() ? static_cast<const void*>(top) : nullptr;
}

} // namespace

TooltipOverlay::TooltipOverlay(Gtk::Overlay& root, TooltipController& controller,
                               AppearanceSource* appearance)
    : root_(root), controller_(controller), appearance_(appearance) {
    root_.add_overlay(bubble_);
    root_.set_overlay_pass_through(bubble_, true);
    // Keeps a show_all() on the window from revealing the bubble; update() shows it when needed.
    bubble_.set_no_show_all(true);
    bubble_.set_halign(Gtk::ALIGN_START);
    bubble_.set_valign(Gtk::ALIGN_START);
    bubble_.set_opacity(0);
    // Connected before the default handler, which would otherwise place the bubble by its
    // alignment.
    root_.signal_get_child_position().connect(sigc::mem_fun(*this, &TooltipOverlay::placeBubble), false);
    auto refresh = [this](auto&&...) { update(); };
    // track_obj ties the slots to this object's lifetime, so a controller that outlives the
    // overlay does not call into it.
    controller_.isVisible.changed().connect(sigc::track_obj(refresh, *this));
    controller_.text.changed().connect(sigc::track_obj(refresh, *this));
    controller_.position.changed().connect(sigc::track_obj(refresh, *this));
    controller_.window.changed().connect(sigc::track_obj(refresh, *this));
    // A new size arrives during allocation; place the bubble again on the next turn.
    bubble_.size.size.changed().connect(sigc::track_obj(
        [this](auto&&) {
            Glib::signal_idle().connect_once(sigc::mem_fun(root_, &Gtk::Widget::queue_resize));
        },
        *this));
    if (appearance_)
        appearance_->changed().connect(sigc::track_obj(refresh, *this));
    // Picks up whatever the controller already publishes, since the signals report later changes
    // only.
    update();
}

TooltipOverlay::~TooltipOverlay() {
    fade_.disconnect();
}

bool TooltipOverlay::ownsBubble() const {
    return controller_.window.get() == nullptr ||
           controller_.window.get() == windowKeyOf(const_cast<Gtk::Overlay&>(root_));
}

void TooltipOverlay::update() {
    if (appearance_)
        bubble_.setAppearance(appearance_->current());
    bubble_.setText(controller_.text.get());
    target_ = controller_.isVisible.get() && ownsBubble() ? 1.0 : 0.0;
    if (target_ > 0 && !bubble_.get_visible())
        bubble_.show();
    // placeBubble() runs during allocation, so a changed anchor takes effect only after a new
    // layout is requested.
    root_.queue_resize();
    // A running fade reads target_ on each tick, so a change of direction needs no second timer
    // and continues from the present opacity.
    if (!fade_.connected())
        fade_ = Glib::signal_timeout().connect(sigc::mem_fun(*this, &TooltipOverlay::fadeStep), kFadeStepMs);
}

bool TooltipOverlay::fadeStep() {
    // 16 / 200 gives 0.08 a tick, so a full fade takes 13 ticks, the last one clamped to the
    // target.
    const double step = double(kFadeStepMs) / double(TooltipController::fadeDuration.count());
    const double now = bubble_.get_opacity();
    const double next = target_ > now ? std::min(target_, now + step) : std::max(target_, now - step);
    bubble_.set_opacity(next);
    // An unmapped root has no fade to show, so the opacity jumps to the target and the timer ends.
    const bool done = std::abs(next - target_) < 1e-3 || !root_.get_mapped();
    if (done) {
        bubble_.set_opacity(target_);
        if (target_ == 0)
            bubble_.hide();
    }
    return !done;
}

bool TooltipOverlay::placeBubble(Gtk::Widget* child, Gdk::Rectangle& where) {
    if (child != &bubble_)
        return false;
    int minimum = 0, width = 0, height = 0;
    bubble_.get_preferred_width(minimum, width);
    // Capped at the root's width, so long text wraps; the height is then asked for that width.
    width = std::min(width, std::max(1, root_.get_allocated_width()));
    bubble_.get_preferred_height_for_width(width, minimum, height);
    // The anchor is in window coordinates; the overlay need not sit at the window's origin.
    int originX = 0, originY = 0;
    if (Gtk::Widget* top = root_.get_toplevel(); top && top != &root_)
        root_.translate_coordinates(*top, 0, 0, originX, originY);
    const auto anchor = controller_.position.get();
    const double reported = bubble_.size.size.get().height;
    // With the anchor at y 116, the origin at 0 and a height of 36, the top lands at 98 before the
    // size is reported and at 80 afterwards, which puts the bottom edge on 116.
    const double lift = reported > 0 ? reported : 0.5 * height; // centre on the anchor until measured
    where.set_x(static_cast<int>(std::lround(anchor.x - originX - width / 2.0)));
    where.set_y(static_cast<int>(std::lround(anchor.y - originY - lift)));
    where.set_width(width);
    where.set_height(height);
    return true;
}

void attachTooltip(Gtk::Widget& control, std::string text, TooltipController& controller) {
    trackHover(control, [&control, &controller, text](bool hovering) {
        controller.hide(hovering);
        if (!hovering)
            return;
        Gtk::Widget* top = control.get_toplevel();
        int x = 0, y = 0;
        if (top && top != &control)
            control.translate_coordinates(*top, 0, 0, x, y);
        // A control 60 wide at (100, 120) in its window gives the anchor (130, 116).
        const platform::Point anchor{x + control.get_allocated_width() / 2.0, y - 4.0};
        controller.show(text, anchor, windowKeyOf(control));
    });
    // Unmapping also happens when the control or one of its ancestors is hidden, and no leave
    // event has to arrive first.
    control.signal_unmap().connect([&controller] { controller.controlRemoved(); });
}

} // namespace kv::app
