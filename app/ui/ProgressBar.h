#pragma once
// A thin bar whose pill-shaped fill shows where a value stands between two bounds, in a gradient
// with a shimmer that sweeps across it every 2 s. Rises move the fill over 0.25 s, other changes at
// once (ProgressMotion.h). Equal bounds give an empty fill. The caller gives the height. Each frame
// redraws only the fill (an empty fill draws nothing), at most 33 times a second.

#include "app/ui/AnimatedArea.h"
#include "app/ui/AssetCatalogue.h"
#include "app/ui/ProgressMotion.h"

#include <cairomm/pattern.h>

namespace kv::app {

class ProgressBar : public AnimatedArea {
public:
    static constexpr double shimmerSeconds = 2.0;
    static constexpr double riseSeconds = 0.25;

    ProgressBar(Rgba gradientStart, Rgba gradientEnd, double minimum, double maximum, double progress);

    void setProgress(double progress);
    double progress() const { return motion_.progress(); }
    // The fill's width now (it may be moving towards fillTarget()).
    double fillWidth() const { return fillWidth_; }
    double fillTarget() const;

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void onFrame(std::int64_t frameTimeUs) override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    Rgba start_;
    Rgba end_;
    double minimum_;
    double maximum_;
    ProgressMotion motion_;
    double fillWidth_ = 0;
    double riseFrom_ = 0;
    std::int64_t riseStartUs_ = -1; // -1: no rise under way
    std::int64_t frameUs_ = 0;
    bool riseRequested_ = false;
    double drawnFill_ = 0;
    // The shimmer's gradient over the bar's width, moved by its matrix each frame.
    Cairo::RefPtr<Cairo::LinearGradient> gradient_;
    double gradientWidth_ = -1;
};

} // namespace kv::app
