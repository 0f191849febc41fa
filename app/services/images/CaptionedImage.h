#pragma once
// An image with a one-line caption above it on a filled background, as the verifier labels its
// before-and-after screenshots ("Previous state", "Current state": "Sans 32", black on white,
// margin 8). Free of GTK: any thread may call it.

#include "platform/core/Image.h"

#include <string_view>

namespace kv::app {

// The new image is max(caption width, image width) wide and image height + caption height +
// 2 × margin high, filled with the background; the caption is centred horizontally with the margin
// above and below it, and the image is drawn over the background (source over) centred at the bottom.
// font is a Pango font description ("Sans 32"), in points of one pixel. A negative or NaN margin
// counts as 0. The source is not changed.
platform::Image addCaptionToImage(const platform::Image& image, std::string_view caption,
                                  std::string_view font, platform::Rgba textColor,
                                  platform::Rgba backgroundColor, double margin);

} // namespace kv::app
