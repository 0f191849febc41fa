#pragma once
// A JPEG encoder kept for several encodes of the same raster, as the factor ladders do: the
// compressor and its output buffer are made once and reused by every pass. One encoder belongs to
// one thread at a time.

#include "platform/core/Image.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kv::platform {

class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // The JPEG at the factor's quality (see jpegQuality); the bytes stay valid until the next call.
    std::expected<std::span<const uint8_t>, ImageError> encode(const Image& image, double factor);
    std::expected<std::vector<uint8_t>, ImageError> encodeCopy(const Image& image, double factor);
    // The same bytes as standard base 64 without line breaks.
    std::expected<std::string, ImageError> encodeBase64(const Image& image, double factor);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kv::platform
