/*
 * Encodes images either once, as PNG or JPEG, or repeatedly as base-64 JPEG until the text fits a
 * length. Both functions report failure as an absent value, and the second also logs how it ended.
 */
#include "agent/Experimental/ImageUtilities.h"

#include "llm/Log.h"
#include "platform/core/CompressionFactor.h"
#include "platform/core/JpegEncoder.h"

#include <string>

namespace kv::agent {

using platform::Image;

std::optional<std::vector<uint8_t>> compressedImageData(const Image& image, ImageFileType fileType,
                                                        double compressionFactor) {
    // Starting from an error lets a type that neither branch handles end as absent.
    std::expected<std::vector<uint8_t>, platform::ImageError> data =
        std::unexpected(platform::ImageError::encodeFailed);
    if (fileType == ImageFileType::png)
        data = image.encodePng(platform::PngCompression::fast); // lossless either way; the faster zlib level
    else if (fileType == ImageFileType::jpeg)
        data = image.encodeJpeg(compressionFactor);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

std::optional<std::string> compressImageDataToBase64(std::span<const uint8_t> data, long long maxLength) {
    const auto failedAt = [](double factor) {
        llm::printLine("Failed to compress data to base64 using compression factor " +
                       platform::factorText(factor));
        return std::nullopt;
    };
    const auto ladder = platform::jpegFactorLadder();
    const auto image = Image::decode(data);
    if (!image)
        return failedAt(ladder.front());
    platform::JpegEncoder encoder;
    for (double factor : ladder) {
        auto text = encoder.encodeBase64(*image, factor);
        // A failed encoding ends the search; the smaller factors are not tried.
        if (!text)
            return failedAt(factor);
        // The sign is tested first because the cast would turn -5 into a huge limit that the first
        // text would meet.
        if (maxLength >= 0 && text->size() <= static_cast<unsigned long long>(maxLength)) {
            llm::printLine("Compressed data to base64 using compression factor " +
                           platform::factorText(factor));
            return std::move(*text);
        }
    }
    llm::printLine("Could not compress to length < " + std::to_string(maxLength));
    return std::nullopt;
}

} // namespace kv::agent
