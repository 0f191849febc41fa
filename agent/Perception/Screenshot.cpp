/*
 * Takes pictures of a monitor, window or element and turns them into base64 text or files, and
 * base64 text back into images. Captures go through the environment's screen service: a region is
 * chosen from the pointer, the focused window or an element's frame, and captureOrEmpty() fetches
 * it. Inside these helpers an empty image stands for failure, and each public function translates
 * it into its own result: an empty string, an absent value or an error code. Apart from the logger
 * and the cache folder service, nothing is shared between calls.
 */
#include "agent/Perception/Screenshot.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Utilities/CustomLogger.h"
#include "agent/Utilities/FileProcessor.h"
#include "llm/Log.h"
#include "platform/core/Base64.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace kv::agent {
namespace {

using llm::printLine;

// Falls back to (0, 0) when there is no input service or it cannot tell the position, so choosing
// a monitor always has a point to work with.
platform::Point pointerOrOrigin(const AgentEnvironment& services) {
    if (services.input) {
        if (auto p = services.input->pointerPosition())
            return *p;
    }
    return {0, 0};
}

platform::Monitor monitorUnderPointer(const AgentEnvironment& services) {
    // Without a screen service the result is a default Monitor; captureOrEmpty() makes the same
    // test, so a full capture then ends as an empty image.
    if (!services.screen)
        return {};
    return platform::monitorAt(services.screen->monitors(), pointerOrOrigin(services));
}

Image captureOrEmpty(const AgentEnvironment& services, const Rect& region) {
    if (!services.screen)
        return {};
    auto image = services.screen->capture(region);
    return image ? std::move(*image) : Image{};
}

// Absent in two cases, no focused window or a window that reports no frame; callers treat both
// alike.
std::optional<Rect> focusedWindowFrame(const AgentEnvironment& environment) {
    auto window = Kevolax::getFocusedWindowElement(environment);
    if (!window)
        return std::nullopt;
    return window->frame();
}

std::string_view extensionFor(ImageFileType type) {
    switch (type) {
    case ImageFileType::tiff:
        return "tiff";
    case ImageFileType::bmp:
        return "bmp";
    case ImageFileType::gif:
        return "gif";
    case ImageFileType::jpeg:
        return "jpg";
    // JPEG 2000 shares the png extension because saveImageToCache() encodes it as PNG; the two
    // must change together.
    case ImageFileType::png:
    case ImageFileType::jpeg2000:
        return "png";
    }
    // Reached only for a value outside the enumerators, since the switch has no default.
    return "png";
}

} // namespace

Image resizedImage(const Image& image, double factor) {
    // The factor is tested before any arithmetic because rounding NaN or infinity to an integer
    // has no defined value.
    if (image.isEmpty() || !std::isfinite(factor) || factor <= 0)
        return {};
    // At least one pixel is kept per side: 1920 x 1080 at 0.05 becomes 96 x 54, while a side of 3
    // would round from 0.15 to 0 and is raised to 1.
    const int w = std::max(1, int(std::lround(image.width() * factor)));
    const int h = std::max(1, int(std::lround(image.height() * factor)));
    return image.scaled(w, h);
}

Rect mouseScreenFrame(const AgentEnvironment& environment) {
    return monitorUnderPointer(environment).bounds;
}

Image Screenshot::screenshotFull(const AgentEnvironment& environment, bool /*excludeCursor*/) {
    const AgentEnvironment& services = environment;
    return captureOrEmpty(services, monitorUnderPointer(services).bounds);
}

Image screenshotFull(const AgentEnvironment& environment, bool debug) {
    Image image = Screenshot::screenshotFull(environment, false);
    if (debug && !image.isEmpty())
        saveToDesktop(&image, nullptr, "screenshot.png");
    return image;
}

// Captures the whole monitor that holds the focused window, not just the window, and returns that
// monitor along with the picture. If the capture itself fails, the image is present but empty,
// unlike in screenshotCurrentWindow(), so callers must test isEmpty() too.
std::pair<std::optional<Image>, std::optional<platform::Monitor>>
Screenshot::screenshotFullCurrentWindow(const AgentEnvironment& environment, bool /*excludeCursor*/) {
    auto frame = focusedWindowFrame(environment);
    const AgentEnvironment& services = environment;
    if (!frame || !services.screen) {
        llm::systemLog("cannot get current window frame.");
        return {std::nullopt, std::nullopt};
    }
    auto monitors = services.screen->monitors();
    // The window must lie entirely within a monitor's work area. One that spans two monitors
    // matches neither, and the choice then falls to monitorAt() with a point far off any real
    // desktop.
    auto holder = std::find_if(monitors.begin(), monitors.end(),
                               [&](const platform::Monitor& m) { return m.workArea.contains(*frame); });
    platform::Monitor chosen =
        holder != monitors.end() ? *holder : platform::monitorAt(monitors, {-1e9, -1e9});
    return {captureOrEmpty(services, chosen.bounds), chosen};
}

std::optional<Image> Screenshot::screenshotCurrentWindow(const AgentEnvironment& environment) {
    auto frame = focusedWindowFrame(environment);
    if (!frame) {
        llm::systemLog("cannot get current window frame.");
        return std::nullopt;
    }
    Image image = captureOrEmpty(environment, *frame);
    // An empty capture becomes an absent value here, so a returned image has pixels.
    if (image.isEmpty())
        return std::nullopt;
    return image;
}

std::optional<Image> Screenshot::screenshotElement(const AgentEnvironment& environment,
                                                   const UIElement& element) {
    auto frame = element.frame();
    if (!frame) {
        llm::systemLog("cannot get current window frame.");
        return std::nullopt;
    }
    Image image = captureOrEmpty(environment, *frame);
    if (image.isEmpty())
        return std::nullopt;
    return image;
}

// Halves the capture under the pointer, 1920 x 1080 to 960 x 540, and encodes it as JPEG with a
// factor of 0.1, against 0.9 for cached files. Any failure comes back as an empty string.
std::string screenShotBase64(const AgentEnvironment& environment) {
    Image half = resizedImage(screenshotFull(environment, false), 0.5);
    if (half.isEmpty()) {
        actionSpaceLogger().debug("Failed to convert image to bitmap");
        return "";
    }
    auto jpeg = half.jpegBase64(0.1);
    if (!jpeg) {
        actionSpaceLogger().debug("Failed to create JPEG representation");
        return "";
    }
    return *jpeg;
}

std::function<std::optional<std::string>()>
screenShotBase64Source(std::weak_ptr<const AgentEnvironment> environment) {
    // The closure holds only a weak reference, so keeping it does not prolong the environment's
    // life; lock() keeps the environment alive for the length of one capture. An absent result
    // means the environment is gone, an empty string that the screenshot failed.
    return [environment = std::move(environment)]() -> std::optional<std::string> {
        auto alive = environment.lock();
        if (!alive)
            return std::nullopt;
        return screenShotBase64(*alive);
    };
}

// Without a compression factor the result is PNG, with one it is JPEG. An empty source, which a
// scale factor of zero or less also produces, gives an empty string, while a failed encoding gives
// an absent value.
std::optional<std::string> Screenshot::convertToBase64(const Image& image, std::optional<double> scaleFactor,
                                                       std::optional<double> compressionFactor) {
    Image source = scaleFactor ? resizedImage(image, *scaleFactor) : image;
    if (source.isEmpty()) {
        actionSpaceLogger().debug("Failed to convert image to bitmap");
        return "";
    }
    if (!compressionFactor) {
        auto png = source.pngBase64();
        if (!png)
            return std::nullopt;
        return *png;
    }
    auto jpeg = source.jpegBase64(*compressionFactor);
    if (!jpeg) {
        actionSpaceLogger().debug("Failed to create JPEG representation");
        return std::nullopt;
    }
    return *jpeg;
}

std::optional<Image> Screenshot::base64ToNSImage(std::string_view text) {
    if (text.empty()) {
        printLine("Error: Empty base64 string");
        return std::nullopt;
    }
    if (text.starts_with("data:image")) {
        auto marker = text.find(";base64,");
        if (marker == std::string_view::npos) {
            printLine("Error: Invalid base64 string format");
            return std::nullopt;
        }
        // The marker is 8 characters long. In "data:image/png;base64,QUJD" it is found at 14, so
        // 22 characters go and "QUJD" remains.
        text.remove_prefix(marker + 8);
    }
    std::string cleaned;
    // Spaces and line breaks are dropped so that wrapped text still decodes. The cast matters
    // because std::isalnum is undefined for negative char values.
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')
            cleaned.push_back(c);
    }
    auto bytes = platform::base64Decode(cleaned);
    if (!bytes) {
        printLine("Error: Couldn't convert base64 string to Data");
        return std::nullopt;
    }
    auto image = Image::decode(*bytes);
    if (!image) {
        printLine("Error: Couldn't create NSImage from Data");
        return std::nullopt;
    }
    return std::move(*image);
}

void savePNGImage(const Image& image, const std::filesystem::path& path) {
    auto png = image.encodePng();
    if (!png) {
        printLine("Failed to convert NSImage to PNG data");
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    // A stream that failed to open ignores the write and stays failed, so this one test covers
    // opening as well as writing.
    if (!out) {
        printLine("Error saving screenshot: cannot write " + path.string());
        return;
    }
    printLine("Screenshot saved successfully at " + path.string());
}

// The error codes tell the stages apart: 3 for the folder or the name, 1 for an empty image, 2 for
// encoding, 4 for writing. Nothing is written to the target file until encoding has succeeded, so
// an earlier failure leaves an existing file intact.
std::expected<std::filesystem::path, ImageSavingError>
Screenshot::saveImageToCache(const Image& image, std::string_view fileName, ImageFileType fileType) {
    auto folder = FileProcessor::shared().cacheDirectory();
    if (!folder || !isSinglePathComponent(fileName))
        return std::unexpected(ImageSavingError{3, "No cache folder or invalid file name"});
    // With an error_code the call reports failure instead of throwing, and a folder that already
    // exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec)
        return std::unexpected(ImageSavingError{3, ec.message()});
    if (image.isEmpty())
        return std::unexpected(ImageSavingError{1, "Failed to create bitmap representation"});
    // PNG and JPEG are the encoders at hand; a JPEG 2000 request is written as PNG under ".png".
    std::expected<std::vector<uint8_t>, platform::ImageError> data =
        std::unexpected(platform::ImageError::encodeFailed);
    // Data starts out as encodeFailed and TIFF, BMP and GIF match no branch, so those requests end
    // with code 2.
    if (fileType == ImageFileType::jpeg)
        data = image.encodeJpeg(0.9);
    else if (fileType == ImageFileType::png || fileType == ImageFileType::jpeg2000)
        data = image.encodePng();
    if (!data)
        return std::unexpected(ImageSavingError{2, "Failed to create image data"});
    // The extension is appended, not replaced: "shot" becomes "shot.png" and "shot.png" becomes
    // "shot.png.png". An existing file of that name is overwritten.
    const auto path = *folder / (std::string(fileName) + "." + std::string(extensionFor(fileType)));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
    if (!out)
        return std::unexpected(ImageSavingError{4, "cannot write " + path.string()});
    printLine("Image saved to: " + path.string());
    return path;
}

} // namespace kv::agent
