/*
 * Writes an image as a PNG file after a chain of checks that come before any write. Image, folder,
 * name and encoding are tested in that order, and the first failure decides the error returned.
 * The folder lookup is a parameter, so a caller can send the file elsewhere.
 */
#include "app/devtools/testing/DesktopImageSaver.h"

#include "agent/Utilities/FileProcessor.h"
#include "agent/Utilities/ResultFolder.h"
#include "app/services/Logger.h"

#include <glib.h>

namespace kv::app {

std::string subtabScreenshotFileName(std::int64_t index) {
    return "subtab_" + std::to_string(index) + ".png";
}

std::optional<std::filesystem::path> userDesktopFolder() {
    // GLib keeps this string, and the path below takes a copy. Null and empty both count as no
    // Desktop.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    if (!folder || !*folder)
        return std::nullopt;
    return std::filesystem::path(folder);
}

std::expected<std::filesystem::path, DesktopSaveError>
saveImageToDesktop(const std::optional<platform::Image>& image, std::string_view fileName,
                   const DesktopFolder& desktop) {
    if (!image || image->isEmpty()) {
        Logger::error("No image to save to the Desktop");
        return std::unexpected(DesktopSaveError::noImage);
    }
    // An empty function is treated as no folder, since calling it would throw.
    std::optional<std::filesystem::path> folder = desktop ? desktop() : std::nullopt;
    if (!folder) {
        Logger::error("Unable to find the Desktop folder");
        return std::unexpected(DesktopSaveError::noDesktopFolder);
    }
    // A name such as "../a.png" would lead out of the folder once joined to it, so it is refused
    // before the encoding work.
    if (!agent::isSinglePathComponent(fileName)) {
        Logger::error("Refusing to save an image under a name that is not a single file name");
        return std::unexpected(DesktopSaveError::invalidName);
    }
    auto png = image->encodePng();
    if (!png) {
        Logger::error("Could not convert the image to PNG data");
        return std::unexpected(DesktopSaveError::encodeFailed);
    }
    const agent::ResultFolder target(*folder, {.untrustedDepth = 1});
    auto written =
        target.write(fileName, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()),
                     agent::WriteMode::overwrite);
    const std::filesystem::path file = *folder / std::string(fileName);
    if (!written) {
        Logger::error("Failed to save image to " + file.string() + ": " + written.error().detail);
        return std::unexpected(DesktopSaveError::writeFailed);
    }
    Logger::info("Image saved to " + file.string());
    return file;
}

} // namespace kv::app
