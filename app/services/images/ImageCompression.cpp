/*
 * Encodes images as JPEG under two kinds of limit. The base-64 path walks a fixed ladder of
 * factors and gives up when no text fits, while the byte path keeps halving the factor and settles
 * for its last result. Each of these searches reuses one encoder across its passes. Encoding and
 * decoding failures become empty optionals.
 */
#include "app/services/images/ImageCompression.h"

#include "app/services/Logger.h"
#include "platform/core/CompressionFactor.h"
#include "platform/core/JpegEncoder.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace kv::app {

using platform::factorText;
using platform::Image;
using platform::JpegEncoder;

std::optional<std::vector<uint8_t>> jpegRepresentation(const Image& image, double compressionFactor) {
    auto data = image.encodeJpeg(compressionFactor);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

std::optional<std::string> compressImageToBase64(const Image& image, long long maxLength) {
    JpegEncoder encoder; // one raster and one encoder for every pass
    for (double factor : platform::jpegFactorLadder()) {
        auto text = encoder.encodeBase64(image, factor);
        if (!text)
            continue;
        // The sign is tested before the cast, since -1 as unsigned would be the largest value and
        // every text would seem to fit.
        if (maxLength >= 0 && text->size() <= static_cast<unsigned long long>(maxLength)) {
            Logger::debug("Compressed image with compression factor " + factorText(factor) + ".");
            return std::move(*text);
        }
    }
    Logger::debug("Could not compress image to less than " + std::to_string(maxLength) + ".");
    return std::nullopt;
}

namespace {

// megabytes × 1024 × 1024 truncated to whole bytes; absent when that is no finite 64-bit count.
std::optional<std::int64_t> targetBytes(double megabytes) {
    // NaN has to be caught here because converting it to an integer is undefined.
    if (std::isnan(megabytes) || megabytes < 0)
        return 0;
    // For example, 0.1 megabytes is 104857.6 bytes and becomes 104857.
    const double bytes = std::trunc(megabytes * 1024 * 1024);
    // 2^63 is the first double beyond the 64-bit range.
    if (!(bytes < 9223372036854775808.0))
        return std::nullopt;
    return std::int64_t(bytes);
}

} // namespace

std::optional<std::vector<uint8_t>> compressImage(const Image& image, double toMegabytes) {
    JpegEncoder encoder;
    // This encoding gives the starting size and is itself the result when it fits or when the
    // budget has no 64-bit byte count.
    auto first = encoder.encodeCopy(image, 1.0);
    if (!first) {
        Logger::error("Failed to get current image size.");
        return std::nullopt;
    }
    const auto target = targetBytes(toMegabytes);
    if (!target || std::int64_t(first->size()) <= *target)
        return std::move(*first);

    // Used only in the log, where the first pass shows the largest 64-bit value because no earlier
    // size exists.
    std::int64_t previousSize = std::numeric_limits<std::int64_t>::max();
    std::int64_t currentSize = std::int64_t(first->size());
    double factor = 1.0;
    while (true) {
        Logger::debug("Previous size: " + std::to_string(previousSize) + " | current size: " +
                      std::to_string(currentSize) + " | target size: " + std::to_string(*target));
        factor /= 2;
        Logger::debug("Current size: " + std::to_string(currentSize) +
                      " | compression factor: " + factorText(factor));
        auto data = encoder.encodeCopy(image, factor);
        if (!data) {
            Logger::error("Failed to compress image.");
            return std::nullopt;
        }
        const std::int64_t newSize = std::int64_t(data->size());
        // A pass continues only with a size above the target and strictly below the last one, so
        // the loop must end. With target 1000 and sizes 5000, 3000 and 3000, it stops at the
        // second 3000 and returns that data although it is too large.
        if (newSize <= *target || newSize >= currentSize) {
            Logger::debug("Compressed image with compression factor " + factorText(factor) +
                          ". Final size: " + std::to_string(newSize));
            return std::move(*data);
        }
        previousSize = currentSize;
        currentSize = newSize;
    }
}

std::optional<std::string> convertToJPEG(std::span<const uint8_t> imageData, double compressionFactor) {
    // The decoded image is encoded afresh, so JPEG input is recompressed at the given factor and
    // not passed through.
    const auto image = Image::decode(imageData);
    if (!image) {
        Logger::error("Failed to create image or get bitmap representation");
        return std::nullopt;
    }
    auto text = JpegEncoder().encodeBase64(*image, compressionFactor);
    if (!text) {
        Logger::error("Failed to convert to JPEG");
        return std::nullopt;
    }
    return std::move(*text);
}

} // namespace kv::app
