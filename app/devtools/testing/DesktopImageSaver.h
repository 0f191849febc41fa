#pragma once
// Pictures the testing panel keeps for the developer: PNG files of fixed single names in the user's
// Desktop folder (XDG_DESKTOP_DIR), created when missing. A file of the same name is replaced
// atomically, so a failed write leaves the earlier file as it was. Every outcome is logged: failures
// at error level, the written path at information level. Any thread.

#include "platform/core/Image.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr std::string_view savedImageFileName = "kevoltaBrowserSavedImage.png";
// "subtab_<index>.png"
std::string subtabScreenshotFileName(std::int64_t index);

enum class DesktopSaveError { noImage, noDesktopFolder, invalidName, encodeFailed, writeFailed };

// Where the Desktop is; absent when the platform names none.
using DesktopFolder = std::function<std::optional<std::filesystem::path>()>;
std::optional<std::filesystem::path> userDesktopFolder();

// The written file's path.
std::expected<std::filesystem::path, DesktopSaveError>
saveImageToDesktop(const std::optional<platform::Image>& image, std::string_view fileName,
                   const DesktopFolder& desktop = userDesktopFolder);

} // namespace kv::app
