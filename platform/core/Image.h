#pragma once
// An 8-bit RGBA raster (non-premultiplied, rows top to bottom) with the encodings the agents need.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kv::platform {

enum class ImageError { emptyImage, encodeFailed, decodeFailed, tooLarge };
std::string toString(ImageError error);

// How hard PNG encoding works at making the file small; the pixels are the same either way.
enum class PngCompression { standard, fast };

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

class Image {
public:
    Image() = default;
    Image(int width, int height, Rgba fill = {});
    // Takes ownership of tightly packed RGBA rows (width * 4 bytes each); empty when the size is wrong.
    static Image fromRgba(int width, int height, std::vector<uint8_t> rgba);

    int width() const { return width_; }
    int height() const { return height_; }
    bool isEmpty() const { return width_ <= 0 || height_ <= 0; }
    std::span<const uint8_t> bytes() const { return pixels_; }
    std::span<uint8_t> mutableBytes() { return pixels_; }

    Rgba pixel(int x, int y) const;
    void setPixel(int x, int y, Rgba color);
    void fillRect(int x, int y, int w, int h, Rgba color);

    // A copy of the part inside the image; the rectangle is clipped to the image bounds.
    Image cropped(int x, int y, int w, int h) const;
    // Resampled with an area average when shrinking and bilinear filtering when growing.
    Image scaled(int newWidth, int newHeight) const;
    // Copies source with its top-left corner at (x, y), replacing the pixels it covers (alpha too);
    // the part outside this image is left out.
    void copyFrom(const Image& source, int x, int y);

    std::expected<std::vector<uint8_t>, ImageError>
    encodePng(PngCompression compression = PngCompression::standard) const;
    // quality in [0, 1], as the agents state it (1.0 best); see CompressionFactor.h.
    std::expected<std::vector<uint8_t>, ImageError> encodeJpeg(double quality) const;
    std::expected<std::string, ImageError> pngBase64() const;
    std::expected<std::string, ImageError> jpegBase64(double quality) const;

    // The largest raster that decoding makes: the header's size is checked before any allocation,
    // so that a few bytes of a hostile file cannot ask for gigabytes.
    struct DecodeLimits {
        int maxWidth = 16384;
        int maxHeight = 16384;
    };
    // A PNG or JPEG file; `tooLarge` when its declared size exceeds the limits.
    static std::expected<Image, ImageError> decode(std::span<const uint8_t> encoded);
    static std::expected<Image, ImageError> decode(std::span<const uint8_t> encoded, DecodeLimits limits);

    friend bool operator==(const Image&, const Image&) = default;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
};

} // namespace kv::platform
