/*
 * Draws a fill whose width and shimmer both follow the frame clock. setProgress() asks
 * ProgressMotion whether a change animates; a rise is only requested there, and the next onFrame()
 * stamps its start, so its time counts from a real frame. onFrame() then moves fillWidth_ and asks
 * for a redraw, and on_draw() records the width it painted in drawnFill_, so that a later frame
 * can clear a wider old fill.
 */
#include "app/ui/ProgressBar.h"

#include "app/ui/AccessibleNames.h"

#include <cairomm/context.h>

#include <algorithm>
#include <cmath>

namespace kv::app {

namespace {

double easeInOutQuad(double t) {
    t = std::clamp(t, 0.0, 1.0);
    // Two parabolas that meet at (0.5, 0.5): 0.25 gives 0.125 and 0.75 gives 0.875.
    return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2;
}

void pill(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
    // Limited by the width too, so the round ends of a short fill do not overlap: w = 2 and h = 5
    // give 1, not 2.5.
    const double r = std::max(0.0, std::min(h / 2, std::abs(w) / 2));
    cr->begin_new_sub_path();
    cr->arc(w - r, r, r, -M_PI / 2, 0);
    cr->arc(w - r, h - r, r, 0, M_PI / 2);
    cr->arc(r, h - r, r, M_PI / 2, M_PI);
    cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

} // namespace

ProgressBar::ProgressBar(Rgba gradientStart, Rgba gradientEnd, double minimum, double maximum,
                         double progress)
    : AnimatedArea(FramePacing::halfRate), start_(gradientStart), end_(gradientEnd), minimum_(minimum),
      maximum_(maximum), motion_(progress) {
    set_size_request(-1, 5);
    if (AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(gobj())))
        atk_object_set_role(accessible, ATK_ROLE_PROGRESS_BAR);
    setAccessibleName(*this, std::string(fixedName(NamedControl::progress)));
}

double ProgressBar::fillTarget() const {
    return get_allocated_width() * progressFraction(motion_.progress(), minimum_, maximum_);
}

void ProgressBar::setProgress(double progress) {
    const double before = motion_.progress();
    const bool animate = motion_.change(progress);
    if (progress == before)
        return;
    if (animate && get_mapped()) {
        // Starts from the present width, so a rise that interrupts another goes on without a jump.
        riseFrom_ = fillWidth_;
        riseRequested_ = true;
    } else {
        riseStartUs_ = -1;
        riseRequested_ = false;
        fillWidth_ = fillTarget();
    }
    queue_draw();
}

void ProgressBar::on_size_allocate(Gtk::Allocation& allocation) {
    AnimatedArea::on_size_allocate(allocation);
    // During a rise the width is left alone: onFrame() reads the target anew on each frame and so
    // follows the new size.
    if (riseStartUs_ < 0 && !riseRequested_)
        fillWidth_ = fillTarget();
}

void ProgressBar::onFrame(std::int64_t frameTimeUs) {
    frameUs_ = frameTimeUs;
    if (riseRequested_) {
        riseRequested_ = false;
        riseStartUs_ = frameTimeUs;
    }
    if (riseStartUs_ >= 0) {
        const double t = (frameTimeUs - riseStartUs_) / (riseSeconds * 1e6);
        // The easing clamps t, so a late frame lands on the target and does not pass it.
        fillWidth_ = riseFrom_ + (fillTarget() - riseFrom_) * easeInOutQuad(t);
        if (t >= 1)
            riseStartUs_ = -1;
    }
    // The shimmer moves inside the fill; a rise or fall changes it up to the wider of both widths.
    const double width = std::max(fillWidth_, drawnFill_);
    if (width > 0)
        redraw(0, 0, width + 1, get_allocated_height());
}

bool ProgressBar::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    if (fillWidth_ <= 0 || w <= 0) {
        drawnFill_ = 0;
        return true;
    }
    // The shimmer: the gradient's middle stop sweeps from before the leading edge to past the
    // trailing one, eased, every two seconds.
    const double cycle = std::fmod(frameUs_ / 1e6, shimmerSeconds) / shimmerSeconds;
    // The middle stop lies at 0.5 + offset bar widths, so it travels from -0.5 to 1.5. At both
    // extremes the padded start colour covers the whole bar, which hides the jump back to the
    // beginning.
    const double offset = -1 + 2 * easeInOutQuad(cycle); // -1 ... 1 (in bar widths)
    if (!gradient_ || gradientWidth_ != w) {
        gradient_ = Cairo::LinearGradient::create(0, 0, w, 0);
        gradient_->add_color_stop_rgba(0, start_.red, start_.green, start_.blue, start_.alpha);
        gradient_->add_color_stop_rgba(0.5, end_.red, end_.green, end_.blue, end_.alpha);
        gradient_->add_color_stop_rgba(1, start_.red, start_.green, start_.blue, start_.alpha);
        gradient_->set_extend(Cairo::EXTEND_PAD);
        gradientWidth_ = w;
    }
    // The pattern's matrix maps the bar onto the pattern: a shift by offset bar widths.
    Cairo::Matrix shift = Cairo::translation_matrix(-offset * w, 0);
    gradient_->set_matrix(shift);
    drawnFill_ = fillWidth_;
    pill(cr, fillWidth_, h);
    cr->set_source(gradient_);
    cr->fill();
    return true;
}

} // namespace kv::app
