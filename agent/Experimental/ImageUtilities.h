#pragma once
// Image encodings the agent loops attach to their requests: an image as PNG or JPEG data, and
// encoded image data as JPEG base 64 that fits a length limit.

#include "agent/Perception/Screenshot.h"
#include "platform/core/Image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::agent {

// The image as a file of the type (PNG or JPEG; the other types have no encoder here) with the
// compression factor (0.0 smallest … 1.0 best; PNG is lossless, ignores it and is written with the
// fast zlib level, since these files are screenshots sent on at once). Absent for an empty
// image, another type or a failed encoding.
std::optional<std::vector<uint8_t>> compressedImageData(const platform::Image& image, ImageFileType fileType,
                                                        double compressionFactor);

// Encoded image data (PNG or JPEG) as base-64 JPEG text of at most maxLength characters, trying the
// factors of jpegFactorLadder() from best to smallest; the data is decoded once for all of them.
// Prints one line on standard output: the factor that fitted, the factor whose encoding failed
// (data that is no image fails at 1.0), or the limit that no factor met.
std::optional<std::string> compressImageDataToBase64(std::span<const uint8_t> data, long long maxLength);

} // namespace kv::agent
