/*
 * Works out where page scripts are read from and where downloads are written, in both cases by
 * trying candidates in order until one applies.
 */
#include "app/browser/WebViewOptions.h"

#include <glib.h>

#include <cstdlib>

namespace kv::app {

std::filesystem::path WebViewOptions::defaultScriptDirectory() {
    // An empty variable counts as unset; a set one is used without checking that the folder
    // exists.
    if (const char* folder = std::getenv("KV_BROWSER_SCRIPTS"); folder && *folder)
        return folder;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        if (auto installed = installedScriptDirectory(program))
            return *installed;
    return KV_BROWSER_SCRIPTS_DIR;
}

std::optional<std::filesystem::path>
WebViewOptions::installedScriptDirectory(const std::filesystem::path& program) {
    // A program at /opt/kv/bin/app gives /opt/kv/share/kevolta/browser-scripts.
    const auto folder = program.parent_path().parent_path() / "share" / "kevolta" / "browser-scripts";
    std::error_code error;
    if (program.parent_path().filename() != "bin" || !std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder;
}

std::filesystem::path WebViewOptions::downloadsFolderOrDefault() const {
    if (!downloadsFolder.empty())
        return downloadsFolder;
    // GLib returns null when no download folder is configured for the user.
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return folder;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

} // namespace kv::app
