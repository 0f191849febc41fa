/*
 * Compresses rasters to JPEG with TurboJPEG, keeping the compressor and one output buffer in State
 * between calls. encode grows the buffer to the worst-case size, compresses into it and returns a
 * view of it. encodeCopy and encodeBase64 turn that view into data of their own, which outlives
 * the next call.
 */
#include "platform/core/JpegEncoder.h"

#include "platform/core/Base64.h"
#include "platform/core/CompressionFactor.h"

#include <turbojpeg.h>

#include <cstdint>

namespace kv::platform {

struct JpegEncoder::State {
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr; // from tjAlloc, reused while large enough
    unsigned long capacity = 0;

    ~State() {
        tjFree(buffer);
        if (handle)
            tjDestroy(handle);
    }

    // The old bytes are freed, not copied, as each encode writes from the start. After a failed
    // allocation capacity is 0, so the next call tries again.
    bool reserve(unsigned long size) {
        if (size <= capacity)
            return true;
        tjFree(buffer);
        buffer = tjAlloc(int(size));
        capacity = buffer ? size : 0;
        return buffer != nullptr;
    }
};

JpegEncoder::JpegEncoder() : state_(std::make_unique<State>()) {}
JpegEncoder::~JpegEncoder() = default;

std::expected<std::span<const uint8_t>, ImageError> JpegEncoder::encode(const Image& image, double factor) {
    if (image.isEmpty())
        return std::unexpected(ImageError::emptyImage);
    constexpr int subsampling = TJSAMP_420;
    // The worst-case size, or (unsigned long)-1 for dimensions that tjBufSize rejects; the
    // INT32_MAX test protects the int cast in reserve.
    const unsigned long bound = tjBufSize(image.width(), image.height(), subsampling);
    if (!state_->handle || bound == static_cast<unsigned long>(-1) ||
        bound > static_cast<unsigned long>(INT32_MAX) || !state_->reserve(bound))
        return std::unexpected(ImageError::encodeFailed);
    unsigned long size = state_->capacity;
    // TJFLAG_NOREALLOC keeps TurboJPEG from replacing the buffer, so capacity stays true; size
    // comes back as the JPEG's length.
    if (tjCompress2(state_->handle, image.bytes().data(), image.width(), 0, image.height(), TJPF_RGBA,
                    &state_->buffer, &size, subsampling, jpegQuality(factor),
                    TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0)
        return std::unexpected(ImageError::encodeFailed);
    return std::span<const uint8_t>(state_->buffer, size);
}

std::expected<std::vector<uint8_t>, ImageError> JpegEncoder::encodeCopy(const Image& image, double factor) {
    auto bytes = encode(image, factor);
    if (!bytes)
        return std::unexpected(bytes.error());
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

std::expected<std::string, ImageError> JpegEncoder::encodeBase64(const Image& image, double factor) {
    auto bytes = encode(image, factor);
    if (!bytes)
        return std::unexpected(bytes.error());
    return base64Encode(*bytes);
}

} // namespace kv::platform
