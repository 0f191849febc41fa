#include "app/browser/WebViewOptions.h"

#include <glib.h>

#include <cstdlib>

namespace kv::app {

std::filesystem::path WebViewOptions::defaultScriptDirectory() {
    if (const char* folder = std::getenv("KV_BROWSER_SCRIPTS"); folder && *folder)
        return folder;
    return KV_BROWSER_SCRIPTS_DIR;
}

std::filesystem::path WebViewOptions::downloadsFolderOrDefault() const {
    if (!downloadsFolder.empty())
        return downloadsFolder;
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return folder;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

} // namespace kv::app
