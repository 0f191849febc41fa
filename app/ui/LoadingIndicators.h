#pragma once
// LoadingView: a three-quarter ring in the brand gradient that turns once a second, filling its
// size (line width a tenth of the width, padding a tenth of the larger side). JumpingDotsView:
// three dots bobbing in a wave tied to the wall clock, so every instance moves in step. Both draw
// only while mapped (AnimatedArea). The dots move on every display frame and redraw only the strip
// they move in, and not at all when no dot has moved by a sixteenth of a pixel; the ring is drawn
// once per size and appearance and then only turned, at most 33 times a second.

#include "app/ui/AnimatedArea.h"
#include "app/ui/Appearance.h"
#include "app/ui/AssetCatalogue.h"

#include <cairomm/surface.h>

#include <array>

namespace kv::app {

class LoadingView : public AnimatedArea {
public:
    explicit LoadingView(Appearance appearance = Appearance::light);
    void setAppearance(Appearance appearance);

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void onFrame(std::int64_t frameTimeUs) override;

private:
    Appearance appearance_;
    std::int64_t startUs_ = -1;
    double turn_ = 0; // 0...1
    double drawnTurn_ = -1;
    // The unturned ring, drawn once per size and appearance.
    Cairo::RefPtr<Cairo::Surface> ring_;
    int ringWidth_ = 0;
    int ringHeight_ = 0;
    Appearance ringAppearance_ = Appearance::light;
};

class JumpingDotsView : public AnimatedArea {
public:
    struct Options {
        double amplitude = 3;
        double baseSize = 4;
        double dotSpacing = 5;
        double animationDuration = 2;
        Rgba color{0, 0, 0, 1};
    };
    explicit JumpingDotsView(Options options);
    void setColor(Rgba color);

    // The dots' vertical offsets now shown (negative is up).
    const std::array<double, 3>& offsets() const { return offsets_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void onFrame(std::int64_t frameTimeUs) override;

    void on_map() override;

private:
    // The strip holding the dots at offsets: left, top, width, height.
    std::array<double, 4> dotsBounds(const std::array<double, 3>& offsets) const;

    Options options_;
    std::array<double, 3> offsets_{};
    bool fresh_ = true; // the next frame sets the dots wherever they are
};

} // namespace kv::app
