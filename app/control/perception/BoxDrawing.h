#pragma once
// Element boxes drawn onto pictures so that a model or a developer can name elements by number.
// Geometry in picture pixels, origin at the top-left; text in Sans 12. Any thread.
//
// annotateImageWithBoxes: each box stroked 3 px wide in its own colour on its rectangle grown by
//   1.5 on each side (a UIElement box at its web-view rectangle when it has one, else at its frame);
//   its label (the id, else firstNumber + the count of unnumbered boxes so far) in white on a black
//   tag straddling the top edge to the left, moved right of the box when it would start left of the
//   picture and down to the bottom edge when it would stick out above the picture.
// annotateImageWithColoredBoxes: the i-th box stroked 2 px and filled at alpha 0.2 in palette entry
//   i mod 12 (always at its frame), its label on a tag of that colour inside the top-left corner.
// renderBoxesImage: the boxes alone on a transparent picture of their combined extent plus 100.

#include "app/control/BrowserBoundingBox.h"
#include "platform/core/Image.h"

#include <array>
#include <span>
#include <vector>

namespace kv::app {

enum class DrawDescriptions { off, on };
enum class DrawNumbers { off, on };
// What a coloured box is labelled with: firstNumber + its position, or its own id (the key under
// which a number map holds it; firstNumber + position for a box without id).
enum class ColoredLabel { position, id };

inline constexpr const char* boxLabelFont = "Sans 12";

// The twelve colours of the coloured boxes, in order.
const std::array<BoxColor, 12>& boxPalette();
// White for palette positions 0, 1, 4, 7, 8, 9 and 11 (modulo the palette's size), black otherwise.
BoxColor labelTextColor(std::size_t position, std::span<const BoxColor> palette = boxPalette());

platform::Image annotateImageWithBoxes(const platform::Image& source,
                                       const std::vector<BrowserBoundingBox>& boxes,
                                       DrawDescriptions descriptions, DrawNumbers numbers, int firstNumber);
platform::Image annotateImageWithColoredBoxes(const platform::Image& source,
                                              const std::vector<BrowserBoundingBox>& boxes,
                                              DrawDescriptions descriptions, DrawNumbers numbers,
                                              int firstNumber, ColoredLabel label = ColoredLabel::position);
// The boxes shifted by their smallest corner, 50 pixels in from the top-left corner of the picture.
platform::Image renderBoxesImage(const std::vector<BrowserBoundingBox>& boxes);

} // namespace kv::app
