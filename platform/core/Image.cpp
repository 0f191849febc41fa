/*
 * Stores a raster as packed RGBA bytes and offers pixel edits, cropping, resampling, pasting, and
 * PNG and JPEG conversion. Pixel (x, y) starts at byte (y * width_ + x) * 4; rasters built from
 * finished bytes go through fromRgba, which checks that the byte count is width * height * 4.
 * Decoding picks a codec by the leading bytes, and each codec reads the header, checks the size
 * against the limits and only then makes the raster. PNG work is done here with libpng, while JPEG
 * encoding is handed to JpegEncoder.
 */
#include "platform/core/Image.h"

#include "platform/core/Base64.h"
#include "platform/core/JpegEncoder.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace kv::platform {

std::string toString(ImageError error) {
    switch (error) {
    case ImageError::emptyImage:
        return "the image is empty";
    case ImageError::encodeFailed:
        return "the image could not be encoded";
    case ImageError::decodeFailed:
        return "the data is not a PNG or JPEG image";
    case ImageError::tooLarge:
        return "the image is larger than the decoder accepts";
    }
    // Reached only by a value outside the enumerators; with no default label, compilers can warn
    // about an enumerator without a case.
    return "image error";
}

// Negative sizes become 0. The length of pixels_ is computed from width_ and height_, so those two
// must stay declared before it: members are initialised in declaration order.
Image::Image(int width, int height, Rgba fill)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(size_t(width_) * height_ * 4) {
    for (size_t i = 0; i < pixels_.size(); i += 4) {
        pixels_[i] = fill.r;
        pixels_[i + 1] = fill.g;
        pixels_[i + 2] = fill.b;
        pixels_[i + 3] = fill.a;
    }
}

Image Image::fromRgba(int width, int height, std::vector<uint8_t> rgba) {
    Image image;
    // The sign checks come first because a negative size turned into size_t would be a huge
    // number. A 2 x 3 image needs exactly 24 bytes.
    if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * height * 4)
        return image;
    image.width_ = width;
    image.height_ = height;
    image.pixels_ = std::move(rgba);
    return image;
}

// Outside the raster the answer is transparent black, which a caller can't tell from a stored
// pixel of that value.
Rgba Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return {0, 0, 0, 0};
    const uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void Image::setPixel(int x, int y, Rgba c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return;
    uint8_t* p = &pixels_[(size_t(y) * width_ + x) * 4];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}

void Image::fillRect(int x, int y, int w, int h, Rgba color) {
    // Clipping the loop bounds keeps a rectangle far larger than the image from costing extra
    // steps; a zero or negative size paints nothing.
    for (int yy = std::max(y, 0); yy < std::min(y + h, height_); ++yy)
        for (int xx = std::max(x, 0); xx < std::min(x + w, width_); ++xx)
            setPixel(xx, yy, color);
}

Image Image::cropped(int x, int y, int w, int h) const {
    // Both corners are clamped, not the origin and the size, so a part cut off on the left also
    // shortens the width: on an image 32 wide, x = -10 with w = 20 gives columns 0 to 9, not 0 to
    // 19.
    int x0 = std::clamp(x, 0, width_), y0 = std::clamp(y, 0, height_);
    int x1 = std::clamp(x + w, 0, width_), y1 = std::clamp(y + h, 0, height_);
    if (x1 <= x0 || y1 <= y0)
        return {};
    std::vector<uint8_t> out(size_t(x1 - x0) * (y1 - y0) * 4);
    for (int row = y0; row < y1; ++row)
        std::memcpy(&out[size_t(row - y0) * (x1 - x0) * 4], &pixels_[(size_t(row) * width_ + x0) * 4],
                    size_t(x1 - x0) * 4);
    return Image::fromRgba(x1 - x0, y1 - y0, std::move(out));
}

Image Image::scaled(int newWidth, int newHeight) const {
    if (isEmpty() || newWidth <= 0 || newHeight <= 0)
        return {};
    if (newWidth == width_ && newHeight == height_)
        return *this;
    std::vector<uint8_t> out(size_t(newWidth) * newHeight * 4);
    const double sx = double(width_) / newWidth, sy = double(height_) / newHeight;
    // Taken when neither side grows. An image that shrinks one way and grows the other is
    // interpolated below instead.
    if (sx >= 1 && sy >= 1) {
        // Area average over the source box of each destination pixel. The source is read once, row
        // by row, each pixel added to the sum of the destination column whose box holds it.
        std::vector<int> xBegin, xEnd;
        // Half-open column ranges, shared by all rows: 7 columns to 3 gives sx = 2.33 and the
        // boxes [0, 2), [2, 4) and [4, 7). The minimum end of begin + 1 keeps a box from being
        // empty, so n below is never zero.
        for (int x = 0; x < newWidth; ++x) {
            xBegin.push_back(int(x * sx));
            xEnd.push_back(std::max(xBegin.back() + 1, std::min(width_, int((x + 1) * sx))));
        }
        std::vector<uint32_t> sums(std::size_t(newWidth) * 4);
        for (int y = 0; y < newHeight; ++y) {
            int y0 = int(y * sy), y1 = std::max(y0 + 1, std::min(height_, int((y + 1) * sy)));
            // One row of sums serves all destination rows, so it must be cleared before each.
            std::fill(sums.begin(), sums.end(), 0u);
            for (int yy = y0; yy < y1; ++yy) {
                const uint8_t* row = &pixels_[size_t(yy) * width_ * 4];
                for (int x = 0; x < newWidth; ++x) {
                    uint32_t* sum = &sums[std::size_t(x) * 4];
                    const uint8_t* p = row + size_t(xBegin[std::size_t(x)]) * 4;
                    const uint8_t* end = row + size_t(xEnd[std::size_t(x)]) * 4;
                    for (; p < end; p += 4) {
                        sum[0] += p[0];
                        sum[1] += p[1];
                        sum[2] += p[2];
                        sum[3] += p[3];
                    }
                }
            }
            for (int x = 0; x < newWidth; ++x) {
                // Adding n / 2 rounds to nearest instead of down: a sum of 510 over 4 pixels is
                // 127.5 and becomes (510 + 2) / 4 = 128.
                const uint32_t n = uint32_t((y1 - y0) * (xEnd[std::size_t(x)] - xBegin[std::size_t(x)]));
                uint8_t* o = &out[(size_t(y) * newWidth + x) * 4];
                for (int c = 0; c < 4; ++c)
                    o[c] = uint8_t((sums[std::size_t(x) * 4 + std::size_t(c)] + n / 2) / n);
            }
        }
        return Image::fromRgba(newWidth, newHeight, std::move(out));
    }
    for (int y = 0; y < newHeight; ++y) {
        // Maps pixel centres, not corners, onto the source. Growing 2 rows to 4 gives -0.25, 0.25,
        // 0.75 and 1.25; the clamp turns the ends into 0 and 1, so no index leaves the raster.
        double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, double(height_ - 1));
        int y0 = int(fy), y1 = std::min(y0 + 1, height_ - 1);
        double wy = fy - y0;
        for (int x = 0; x < newWidth; ++x) {
            double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, double(width_ - 1));
            int x0 = int(fx), x1 = std::min(x0 + 1, width_ - 1);
            double wx = fx - x0;
            const uint8_t* a = &pixels_[(size_t(y0) * width_ + x0) * 4];
            const uint8_t* b = &pixels_[(size_t(y0) * width_ + x1) * 4];
            const uint8_t* c = &pixels_[(size_t(y1) * width_ + x0) * 4];
            const uint8_t* d = &pixels_[(size_t(y1) * width_ + x1) * 4];
            uint8_t* o = &out[(size_t(y) * newWidth + x) * 4];
            for (int k = 0; k < 4; ++k) {
                // Blends along x on both rows, then along y. The weights lie in [0, 1), so the
                // result stays within the range of the four samples and fits a byte.
                double top = a[k] + (b[k] - a[k]) * wx, bottom = c[k] + (d[k] - c[k]) * wx;
                o[k] = uint8_t(std::lround(top + (bottom - top) * wy));
            }
        }
    }
    return Image::fromRgba(newWidth, newHeight, std::move(out));
}

void Image::copyFrom(const Image& source, int x, int y) {
    // Destination columns that the source covers. With x = -1 and a source 3 wide on a wider
    // canvas they are 0 and 1, read from source column x0 - x = 1 on. Without the early return a
    // negative x1 - x0 would become a huge memcpy length.
    const int x0 = std::max(x, 0), x1 = std::min(x + source.width_, width_);
    if (x1 <= x0)
        return;
    for (int row = std::max(y, 0); row < std::min(y + source.height_, height_); ++row)
        std::memcpy(&pixels_[(size_t(row) * width_ + x0) * 4],
                    &source.pixels_[(size_t(row - y) * source.width_ + (x0 - x)) * 4], size_t(x1 - x0) * 4);
}

std::expected<std::vector<uint8_t>, ImageError> Image::encodePng(PngCompression compression) const {
    if (isEmpty())
        return std::unexpected(ImageError::emptyImage);
    png_image image;
    // libpng's simplified API wants the structure zeroed and the version set before its first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width_);
    image.height = png_uint_32(height_);
    image.format = PNG_FORMAT_RGBA;
    if (compression == PngCompression::fast)
        image.flags |= PNG_IMAGE_FLAG_FAST;
    // One compression into a buffer of the largest size the file can have (asking for the size first
    // would compress twice).
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    std::vector<uint8_t> out(size);
    // size goes in as the buffer's capacity and comes back as the bytes written, which the resize
    // below relies on.
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels_.data(), 0, nullptr))
        return std::unexpected(ImageError::encodeFailed);
    out.resize(size);
    out.shrink_to_fit();
    return out;
}

namespace {
struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// Takes long long so that libpng's unsigned 32-bit sizes are compared before they are narrowed to
// int: 3000000000 stays large instead of turning negative.
bool withinLimits(long long width, long long height, const Image::DecodeLimits& limits) {
    return width > 0 && height > 0 && width <= limits.maxWidth && height <= limits.maxHeight;
}

std::expected<Image, ImageError> decodePng(std::span<const uint8_t> encoded,
                                           const Image::DecodeLimits& limits) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, encoded.data(), encoded.size()))
        return std::unexpected(ImageError::decodeFailed);
    if (!withinLimits(image.width, image.height, limits)) {
        // The header read left libpng state attached to image, and the finishing call that would
        // release it is not reached on this path.
        png_image_free(&image);
        return std::unexpected(ImageError::tooLarge);
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::unexpected(ImageError::decodeFailed);
    }
    return Image::fromRgba(int(image.width), int(image.height), std::move(pixels));
}

std::expected<Image, ImageError> decodeJpeg(std::span<const uint8_t> encoded,
                                            const Image::DecodeLimits& limits) {
    TjHandle handle(tjInitDecompress());
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(encoded.data());
    if (!handle || tjDecompressHeader3(handle.get(), data, encoded.size(), &width, &height, &subsampling,
                                       &colorspace) != 0)
        return std::unexpected(ImageError::decodeFailed);
    if (!withinLimits(width, height, limits))
        return std::unexpected(ImageError::tooLarge);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    // A nonzero result drops the partly filled raster. The pitch of 0 means rows of width * 4
    // bytes, as fromRgba expects.
    if (tjDecompress2(handle.get(), data, encoded.size(), pixels.data(), width, 0, height, TJPF_RGBA, 0) != 0)
        return std::unexpected(ImageError::decodeFailed);
    return Image::fromRgba(width, height, std::move(pixels));
}
} // namespace

std::expected<std::vector<uint8_t>, ImageError> Image::encodeJpeg(double quality) const {
    return JpegEncoder().encodeCopy(*this, quality);
}

std::expected<std::string, ImageError> Image::pngBase64() const {
    auto png = encodePng();
    if (!png)
        return std::unexpected(png.error());
    return base64Encode(*png);
}

std::expected<std::string, ImageError> Image::jpegBase64(double quality) const {
    return JpegEncoder().encodeBase64(*this, quality);
}

std::expected<Image, ImageError> Image::decode(std::span<const uint8_t> encoded) {
    return decode(encoded, DecodeLimits{});
}

// The length tests come before the byte reads, so data too short for either signature ends as
// decodeFailed.
std::expected<Image, ImageError> Image::decode(std::span<const uint8_t> encoded, DecodeLimits limits) {
    static constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};
    if (encoded.size() >= 4 &&
        std::equal(std::begin(kPngSignature), std::end(kPngSignature), encoded.begin()))
        return decodePng(encoded, limits);
    if (encoded.size() >= 2 && encoded[0] == 0xFF && encoded[1] == 0xD8)
        return decodeJpeg(encoded, limits);
    return std::unexpected(ImageError::decodeFailed);
}

} // namespace kv::platform
