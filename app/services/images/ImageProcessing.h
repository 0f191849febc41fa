#pragma once
// A screenshot as the bytes of an image file: optionally fitted first into the fixed 512 × 384 canvas
// that the agents' requests use, then encoded as JPEG or PNG. Stateless and free of GTK, so any
// thread may call it.

#include "platform/core/Image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kv::app {

enum class BitmapFileType { jpeg, png };

class ImageProcessing {
public:
    ImageProcessing() = delete;

    static constexpr int canvasWidth = 512;
    static constexpr int canvasHeight = 384;

    // An opaque black targetWidth × targetHeight canvas with the source scaled by
    // min(targetWidth / w, targetHeight / h) (enlarged too) and copied into its top-left corner; the
    // rest stays black. A source without pixels gives the black canvas.
    static platform::Image resizeImageAspectFit(const platform::Image& source, int targetWidth,
                                                int targetHeight);

    // The file bytes, resized to the canvas first when resize is set, encoded with the compression
    // factor (0.0 smallest … 1.0 best; PNG is lossless and ignores it). An image without pixels logs
    // "Error converting NSImage to bitmap representation" at error level and gives no value; an
    // encoder that refuses gives no value without a line.
    static std::optional<std::vector<uint8_t>> convertImageToData(const platform::Image& image, bool resize,
                                                                  BitmapFileType fileType,
                                                                  double compressionFactor);
};

} // namespace kv::app
