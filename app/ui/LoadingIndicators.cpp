/*
 * Animates two indicators, a turning gradient ring and three jumping dots. For both, onFrame()
 * computes the new position and asks for a redraw only if the picture would visibly change, and
 * on_draw() paints from the stored position. The ring is painted once into a cached surface and
 * then just rotated, while the dots are drawn afresh and repaint only the area they leave and
 * enter.
 */
#include "app/ui/LoadingIndicators.h"

#include "app/ui/AccessibleNames.h"
#include "app/ui/Indicators.h"

#include <cairomm/context.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kv::app {

namespace {

// The ring's turn: a cubic timing curve with both control points at (0.5, 0.65).
double ringEase(double t) {
    // Solve x(s) = t for the curve's parameter s, then return y(s).
    auto bezier = [](double s, double p) {
        // The curve's ends are fixed at 0 and 1, and p is the shared coordinate of both control
        // points.
        return 3 * (1 - s) * (1 - s) * s * p + 3 * (1 - s) * s * s * p + s * s * s;
    };
    // x(s) rises steadily, so bisection finds the one matching s; 30 halvings narrow it to about
    // 1e-9. For t = 0.5, s is 0.5 and the result is 0.6125, so the ring is past half a turn by
    // mid-cycle.
    double lo = 0, hi = 1;
    for (int i = 0; i < 30; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(mid, 0.5) < t ? lo : hi) = mid;
    }
    return bezier((lo + hi) / 2, 0.65);
}

} // namespace

LoadingView::LoadingView(Appearance appearance)
    : AnimatedArea(FramePacing::everyFrame), appearance_(appearance) {
    set_size_request(50, 50);
    setAccessibleName(*this, std::string(fixedName(NamedControl::loading)));
}

void LoadingView::setAppearance(Appearance appearance) {
    appearance_ = appearance;
    redrawAll();
}

// A negative start means no frame has been seen, so the first one begins the turn at zero. One
// turn takes a second: after 2.25 s the curve is evaluated at 0.25.
void LoadingView::onFrame(std::int64_t frameTimeUs) {
    if (startUs_ < 0)
        startUs_ = frameTimeUs;
    turn_ = ringEase(std::fmod((frameTimeUs - startUs_) / 1e6, 1.0));
    // Compared with the last painted turn, not the last computed one, so tiny steps add up until
    // they show.
    if (std::abs(turn_ - drawnTurn_) > 1e-4)
        redrawAll();
}

namespace {

void strokeRing(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, Appearance appearance) {
    const double padding = 0.1 * std::max(w, h);
    const double side = std::max(0.0, std::min(w, h) - 2 * padding);
    if (side <= 0)
        return;
    const double radius = side / 2;
    cr->translate(w / 2, h / 2);
    auto gradient = Cairo::LinearGradient::create(-radius, 0, radius, 0);
    const NamedColor stops[] = {NamedColor::gradientBrand1, NamedColor::gradientBrand2,
                                NamedColor::gradientBrand3};
    for (int i = 0; i < 3; ++i) {
        const Rgba c = colorValue(stops[i], appearance);
        gradient->add_color_stop_rgba(i / 2.0, c.red, c.green, c.blue, c.alpha);
    }
    cr->set_source(gradient);
    cr->set_line_width(0.1 * w);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->set_miter_limit(10);
    // From a quarter of the outline to its end: three quarters of the ring.
    cr->arc(0, 0, radius, 0.25 * 2 * M_PI, 2 * M_PI);
    cr->stroke();
}

} // namespace

bool LoadingView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const int w = get_allocated_width();
    const int h = get_allocated_height();
    if (w <= 0 || h <= 0)
        return true;
    // The surface depends on size and appearance only, so turning never repaints it;
    // setAppearance() relies on this check for the new colours.
    if (!ring_ || ringWidth_ != w || ringHeight_ != h || ringAppearance_ != appearance_) {
        ring_ = Cairo::Surface::create(cr->get_target(), Cairo::CONTENT_COLOR_ALPHA, w, h);
        strokeRing(Cairo::Context::create(ring_), w, h, appearance_);
        ringWidth_ = w;
        ringHeight_ = h;
        ringAppearance_ = appearance_;
    }
    // Moves the centre to the origin, rotates, and moves back, so the ring turns about its own
    // middle.
    cr->translate(w / 2.0, h / 2.0);
    cr->rotate(2 * M_PI * turn_);
    cr->translate(-w / 2.0, -h / 2.0);
    cr->set_source(ring_, 0, 0);
    cr->paint();
    drawnTurn_ = turn_;
    return true;
}

void JumpingDotsView::setColor(Rgba color) {
    options_.color = color;
    // onFrame() reacts to movement only, so a new colour must ask for its own redraw.
    queue_draw();
}

// The height leaves room for a full swing both ways: size 6, spacing 4 and amplitude 3 request 26
// by 12. The starting offsets come from the clock, so a draw before the first frame is already in
// step.
JumpingDotsView::JumpingDotsView(Options options) : AnimatedArea(FramePacing::everyFrame), options_(options) {
    const double width = 3 * options_.baseSize + 2 * options_.dotSpacing;
    const double height = options_.baseSize + 2 * std::abs(options_.amplitude);
    set_size_request(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
    setAccessibleName(*this, std::string(fixedName(NamedControl::working)));
    offsets_ =
        jumpingDotOffsets(FrameTicker::frameWallSeconds(), options_.animationDuration, options_.amplitude);
}

void JumpingDotsView::on_map() {
    // Makes the next frame repaint even if the dots have not moved since they were last shown.
    fresh_ = true;
    AnimatedArea::on_map();
}

// Returns x, y, width and height. In a 26 by 12 area with size 6, spacing 4 and offsets {0, -3,
// 0}, that is -1, -1, 28, 11.
std::array<double, 4> JumpingDotsView::dotsBounds(const std::array<double, 3>& offsets) const {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const double rowWidth = 3 * options_.baseSize + 2 * options_.dotSpacing;
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    const double r = options_.baseSize / 2;
    // One pixel more on each side for the antialiased edge.
    return {(w - rowWidth) / 2 - 1, h / 2 + *low - r - 1, rowWidth + 2, *high - *low + 2 * r + 2};
}

void JumpingDotsView::onFrame(std::int64_t) {
    // One wall-clock reading per frame for every indicator: all of them move in step.
    const auto next =
        jumpingDotOffsets(FrameTicker::frameWallSeconds(), options_.animationDuration, options_.amplitude);
    double moved = 0;
    for (int i = 0; i < 3; ++i)
        moved = std::max(moved, std::abs(next[i] - offsets_[i]));
    // Skipped frames leave offsets_ unchanged, so slow movement accumulates until it passes a
    // sixteenth of a pixel.
    if (moved < 1.0 / 16 && !fresh_)
        return; // the same picture
    fresh_ = false;
    // Must be taken before offsets_ is overwritten: the redraw covers old and new positions
    // together, or traces of the old dots would remain.
    const auto before = dotsBounds(offsets_);
    const auto after = dotsBounds(next);
    offsets_ = next;
    const double top = std::min(before[1], after[1]);
    const double bottom = std::max(before[1] + before[3], after[1] + after[3]);
    redraw(after[0], top, after[2], bottom - top);
}

bool JumpingDotsView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const double rowWidth = 3 * options_.baseSize + 2 * options_.dotSpacing;
    const double left = (w - rowWidth) / 2;
    const double r = options_.baseSize / 2;
    cr->set_source_rgba(options_.color.red, options_.color.green, options_.color.blue, options_.color.alpha);
    for (int i = 0; i < 3; ++i) {
        const double cx = left + r + i * (options_.baseSize + options_.dotSpacing);
        // Without a new sub-path, cairo would join each arc to the previous dot with a line and
        // the fill would include the shape between them.
        cr->begin_new_sub_path();
        cr->arc(cx, h / 2 + offsets_[i], r, 0, 2 * M_PI);
    }
    cr->fill(); // one fill for the three dots
    return true;
}

} // namespace kv::app
