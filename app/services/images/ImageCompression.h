#pragma once
// JPEG renderings of screenshots that keep agent requests and uploads inside their size limits.
// Stateless, free of GTK and never throwing: any thread may call them, several at once on different
// images. Failures are absent results with a line in the application's log.

#include "platform/core/Image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::app {

// The JPEG at the factor (0.0 smallest … 1.0 best); absent when it cannot be encoded.
std::optional<std::vector<uint8_t>> jpegRepresentation(const platform::Image& image,
                                                       double compressionFactor);

// Base-64 JPEG text of at most maxLength characters: the factors of jpegFactorLadder() are tried from
// 1.0 down and the first text that fits is returned, with the debug line "Compressed image with
// compression factor <f>."; when none fits (or none encodes), "Could not compress image to less than
// <maxLength>." and no result.
std::optional<std::string> compressImageToBase64(const platform::Image& image, long long maxLength);

// JPEG bytes within megabytes × 1024 × 1024 bytes where halving the factor gets there: the factor-1.0
// JPEG when it fits; otherwise the factor is halved until the data fits or stops shrinking, and the
// last data is returned even when it is still too large. A NaN or negative budget counts as 0; an
// infinite one, or one whose byte count does not fit 64 bits, takes the factor-1.0 JPEG as it is.
std::optional<std::vector<uint8_t>> compressImage(const platform::Image& image, double toMegabytes);

// The bytes of a PNG or JPEG file (untrusted: the decoded size is capped before allocation) as
// base-64 JPEG text at the factor. Logs "Failed to create image or get bitmap representation" for data
// that does not decode and "Failed to convert to JPEG" when encoding fails.
std::optional<std::string> convertToJPEG(std::span<const uint8_t> imageData, double compressionFactor);

} // namespace kv::app
