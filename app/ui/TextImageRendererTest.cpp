#include "app/ui/TextImageRenderer.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(TextImageRendererTest, ABadgeIsSixPixelsWiderThanItsTextAndAsHigh) {
    for (const char* text : {"⇥ autocomplete", "⏎ replay", "x"}) {
        const auto [w, h] = TextImageRenderer::measureBadgeText(text, 10);
        auto badge = TextImageRenderer::renderKeyHintBadge(text, {0, 0, 0, 1}, {1, 1, 1, 1}, 10);
        EXPECT_GT(w, 0) << text;
        EXPECT_EQ(badge->get_width(), w + 6) << text;
        EXPECT_EQ(badge->get_height(), h) << text;
    }
}

TEST(TextImageRendererTest, BadgesAreDrawnOncePerAppearance) {
    const int before = TextImageRenderer::drawCount();
    struct Step {
        Appearance appearance;
        int drawsSoFar;
    };
    // The first refresh always draws; repeats in one appearance keep the images; each switch redraws.
    const Step steps[] = {{Appearance::light, 1}, {Appearance::light, 1}, {Appearance::dark, 2},
                          {Appearance::dark, 2},  {Appearance::light, 3}, {Appearance::light, 3}};
    Cairo::RefPtr<Cairo::ImageSurface> previous;
    for (const auto& step : steps) {
        TextImageRenderer::refreshKeyHintImages(step.appearance);
        EXPECT_EQ(TextImageRenderer::drawCount() - before, step.drawsSoFar);
        EXPECT_EQ(TextImageRenderer::keyHintAppearance(), step.appearance);
        ASSERT_TRUE(TextImageRenderer::autocompleteHintImage());
        ASSERT_TRUE(TextImageRenderer::replayHintImage());
        EXPECT_GT(TextImageRenderer::autocompleteHintImage()->get_width(),
                  TextImageRenderer::replayHintImage()->get_width());
    }
}

TEST(TextImageRendererTest, BadgeColoursFallBackToLabelAndWindowColours) {
    // The catalogue names its quick-bar colours with spaces, so the badges take the fallbacks, which
    // differ between the appearances and keep the text readable on its box.
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        const Rgba fg = TextImageRenderer::badgeForeground(appearance);
        const Rgba bg = TextImageRenderer::badgeBackground(appearance);
        EXPECT_GT(std::abs(fg.red - bg.red), 0.5);
    }
    EXPECT_NE(TextImageRenderer::badgeForeground(Appearance::light),
              TextImageRenderer::badgeForeground(Appearance::dark));
}

} // namespace
} // namespace kv::app
