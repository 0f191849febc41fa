#pragma once
// LoadingView: a three-quarter ring in the brand gradient that turns once a second, filling its
// size (line width a tenth of the width, padding a tenth of the larger side). JumpingDotsView:
// three dots bobbing in a wave tied to the wall clock, so every instance moves in step. Both draw
// only while mapped (AnimatedArea).

#include "app/ui/AnimatedArea.h"
#include "app/ui/Appearance.h"
#include "app/ui/AssetCatalogue.h"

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

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    Options options_;
};

} // namespace kv::app
