#include "app/conversation/ConversationServices.h"

#include "app/services/images/ImageCompression.h"

namespace kv::app {

ConversationServices ConversationServices::completed() const {
    ConversationServices out = *this;
    if (!out.scheduler)
        out.scheduler = mainLoopScheduler();
    if (!out.compressImage)
        out.compressImage = [](const platform::Image& image, double megabytes) {
            return app::compressImage(image, megabytes);
        };
    if (!out.convertToJPEG)
        out.convertToJPEG = [](std::span<const std::uint8_t> data, double factor) {
            return app::convertToJPEG(data, factor);
        };
    return out;
}

} // namespace kv::app
