#include "app/conversation/ConversationServices.h"

#include "app/services/Logger.h"

namespace kv::app {

namespace {

constexpr double bytesPerMegabyte = 1024.0 * 1024.0;

// JPEG from factor 1.0, halving the factor while the data is too large; absent when none fits.
std::optional<std::vector<std::uint8_t>> compressWithinMegabytes(const platform::Image& image, double megabytes) {
    const double limit = megabytes * bytesPerMegabyte;
    for (double factor = 1.0; factor > 1.0 / 1024; factor /= 2) {
        auto data = image.encodeJpeg(factor);
        if (!data) {
            Logger::error("Failed to compress image.");
            return std::nullopt;
        }
        if (double(data->size()) <= limit)
            return std::move(*data);
    }
    return std::nullopt;
}

std::optional<std::string> jpegFromData(std::span<const std::uint8_t> data, double factor) {
    auto image = platform::Image::decode(data);
    if (!image) {
        Logger::error("Failed to create image or get bitmap representation");
        return std::nullopt;
    }
    auto jpeg = image->jpegBase64(factor);
    if (!jpeg) {
        Logger::error("Failed to convert to JPEG");
        return std::nullopt;
    }
    return std::move(*jpeg);
}

} // namespace

ConversationServices ConversationServices::completed() const {
    ConversationServices out = *this;
    if (!out.scheduler)
        out.scheduler = mainLoopScheduler();
    if (!out.compressImage)
        out.compressImage = compressWithinMegabytes;
    if (!out.convertToJPEG)
        out.convertToJPEG = jpegFromData;
    return out;
}

} // namespace kv::app
