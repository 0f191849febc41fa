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
        return 3 * (1 - s) * (1 - s) * s * p + 3 * (1 - s) * s * s * p + s * s * s;
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 30; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(mid, 0.5) < t ? lo : hi) = mid;
    }
    return bezier((lo + hi) / 2, 0.65);
}

} // namespace

LoadingView::LoadingView(Appearance appearance) : appearance_(appearance) {
    set_size_request(50, 50);
    setAccessibleName(*this, std::string(fixedName(NamedControl::loading)));
}

void LoadingView::setAppearance(Appearance appearance) {
    appearance_ = appearance;
    queue_draw();
}

void LoadingView::onFrame(std::int64_t frameTimeUs) {
    if (startUs_ < 0)
        startUs_ = frameTimeUs;
    turn_ = ringEase(std::fmod((frameTimeUs - startUs_) / 1e6, 1.0));
    queue_draw();
}

bool LoadingView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const double padding = 0.1 * std::max(w, h);
    const double side = std::max(0.0, std::min(w, h) - 2 * padding);
    if (side <= 0)
        return true;
    const double radius = side / 2;
    cr->translate(w / 2, h / 2);
    cr->rotate(2 * M_PI * turn_);
    auto gradient = Cairo::LinearGradient::create(-radius, 0, radius, 0);
    const NamedColor stops[] = {NamedColor::gradientBrand1, NamedColor::gradientBrand2,
                                NamedColor::gradientBrand3};
    for (int i = 0; i < 3; ++i) {
        const Rgba c = colorValue(stops[i], appearance_);
        gradient->add_color_stop_rgba(i / 2.0, c.red, c.green, c.blue, c.alpha);
    }
    cr->set_source(gradient);
    cr->set_line_width(0.1 * w);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->set_miter_limit(10);
    // From a quarter of the outline to its end: three quarters of the ring.
    cr->arc(0, 0, radius, 0.25 * 2 * M_PI, 2 * M_PI);
    cr->stroke();
    return true;
}

JumpingDotsView::JumpingDotsView(Options options) : options_(options) {
    const double width = 3 * options_.baseSize + 2 * options_.dotSpacing;
    const double height = options_.baseSize + 2 * std::abs(options_.amplitude);
    set_size_request(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
    setAccessibleName(*this, std::string(fixedName(NamedControl::working)));
}

bool JumpingDotsView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto offsets = jumpingDotOffsets(seconds, options_.animationDuration, options_.amplitude);
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const double rowWidth = 3 * options_.baseSize + 2 * options_.dotSpacing;
    const double left = (w - rowWidth) / 2;
    const double r = options_.baseSize / 2;
    cr->set_source_rgba(options_.color.red, options_.color.green, options_.color.blue, options_.color.alpha);
    for (int i = 0; i < 3; ++i) {
        const double cx = left + r + i * (options_.baseSize + options_.dotSpacing);
        cr->arc(cx, h / 2 + offsets[i], r, 0, 2 * M_PI);
        cr->fill();
    }
    return true;
}

} // namespace kv::app
