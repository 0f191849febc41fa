#pragma once
// Screenshots of the display under the pointer, of the display holding the focused window, of the
// focused window and of one element; conversions to PNG, JPEG and base 64 and back; saving to files.
// Rectangles are root-window pixels (one pixel per point on X).

#include "agent/Core/AgentEnvironment.h"
#include "agent/element/UIElement.h"
#include "platform/core/Image.h"
#include "platform/screen/ScreenCapture.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kv::agent {

using platform::Image;

enum class ImageFileType { tiff, bmp, gif, jpeg, png, jpeg2000 };

struct ImageSavingError {
    int code = 0; // 1: no bitmap, 2: no image data, 3: no cache folder or bad name, 4: write failed
    std::string description;
};

struct Screenshot {
    // The display under the pointer (the pointer is not part of X captures). An empty image when
    // nothing can be captured.
    static Image screenshotFull(const AgentEnvironment& environment, bool excludeCursor);
    // The display holding the focused window, with that display; both absent when the focused
    // window's frame cannot be read.
    static std::pair<std::optional<Image>, std::optional<platform::Monitor>>
    screenshotFullCurrentWindow(const AgentEnvironment& environment, bool excludeCursor);
    static std::optional<Image> screenshotCurrentWindow(const AgentEnvironment& environment);
    static std::optional<Image> screenshotElement(const AgentEnvironment& environment,
                                                  const UIElement& element);

    // The image (resized by scaleFactor when given) as PNG base 64, or as JPEG base 64 with the
    // compression factor (0 = smallest, 1 = best) when given. "" when there is no image to encode,
    // absent when encoding fails.
    static std::optional<std::string> convertToBase64(const Image& image, std::optional<double> scaleFactor,
                                                      std::optional<double> compressionFactor);
    // Accepts plain base 64 and "data:image/...;base64," addresses.
    static std::optional<Image> base64ToNSImage(std::string_view text);
    // Writes "<caches>/<bundle id>/<fileName>.<ext>"; fileName must be one path component.
    static std::expected<std::filesystem::path, ImageSavingError>
    saveImageToCache(const Image& image, std::string_view fileName, ImageFileType fileType);
};

// The display under the pointer; a debug copy goes to the Desktop as screenshot.png when asked.
Image screenshotFull(const AgentEnvironment& environment, bool debug);
// Bounds of the display under the pointer.
Rect mouseScreenFrame(const AgentEnvironment& environment);
// Half-size JPEG (quality 0.1) of the display under the pointer, base 64; "" on failure.
std::string screenShotBase64(const AgentEnvironment& environment);
// The outcome files' content: screenShotBase64 of the environment while it lives, absent after.
std::function<std::optional<std::string>()>
screenShotBase64Source(std::weak_ptr<const AgentEnvironment> environment);
void savePNGImage(const Image& image, const std::filesystem::path& path);
// The image resized by the factor in each direction (at least one pixel).
Image resizedImage(const Image& image, double factor);

} // namespace kv::agent
