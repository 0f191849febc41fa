/*
 * Joins fixed names onto the runtime folder and leaves the checking of that folder to
 * ownPrivateFolder.
 */
#include "platform/screen/RecordingFolder.h"

#include "platform/core/PrivateFolder.h"

#include <glib.h>

namespace kv::platform {

std::expected<std::filesystem::path, std::string> ownRuntimeFolder(const std::filesystem::path& runtimeDir) {
    return ownPrivateFolder(runtimeDir / "kevolta");
}

std::expected<std::filesystem::path, std::string> defaultRecordingFile() {
    auto folder = ownRuntimeFolder(g_get_user_runtime_dir());
    if (!folder)
        return std::unexpected(folder.error());
    // Only the path is formed here; the movie file is neither created nor looked for.
    return *folder / "kevolta_window_capture.mov";
}

} // namespace kv::platform
