/*
 * Fits an image onto an opaque black canvas and encodes pixels as JPEG or PNG bytes. When resizing
 * is asked for, the encoding step works on the fitted canvas, so a source without pixels becomes a
 * black picture there; the empty-image error belongs to the path that skips resizing.
 */
#include "app/services/images/ImageProcessing.h"

#include "app/services/Logger.h"

#include <algorithm>
#include <cmath>

namespace kv::app {

using platform::Image;

Image ImageProcessing::resizeImageAspectFit(const Image& source, int targetWidth, int targetHeight) {
    Image canvas(targetWidth, targetHeight, platform::Rgba{0, 0, 0, 255});
    if (source.isEmpty() || canvas.isEmpty())
        return canvas;
    // The smaller ratio keeps the whole source inside: 1600 × 900 into 512 × 384 gives min(0.32,
    // 0.427) = 0.32, hence 512 × 288.
    const double scale =
        std::min(double(targetWidth) / source.width(), double(targetHeight) / source.height());
    // The scaled size rounded to whole pixels; a sliver keeps one pixel rather than vanishing.
    const int width = std::clamp(int(std::lround(source.width() * scale)), 1, targetWidth);
    const int height = std::clamp(int(std::lround(source.height() * scale)), 1, targetHeight);
    canvas.copyFrom(source.scaled(width, height), 0, 0);
    return canvas;
}

std::optional<std::vector<uint8_t>> ImageProcessing::convertImageToData(const Image& image, bool resize,
                                                                        BitmapFileType fileType,
                                                                        double compressionFactor) {
    const Image resized = resize ? resizeImageAspectFit(image, canvasWidth, canvasHeight) : Image();
    // A reference, so the unresized path encodes the caller's image without copying it.
    const Image& working = resize ? resized : image;
    if (working.isEmpty()) {
        Logger::error("Error converting NSImage to bitmap representation");
        return std::nullopt;
    }
    auto data = fileType == BitmapFileType::png ? working.encodePng() : working.encodeJpeg(compressionFactor);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

} // namespace kv::app
