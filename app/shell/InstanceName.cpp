/*
 * Derives the name an instance goes by from its profile folders, so that processes on the same
 * folders agree on it and other profiles get another one. The account's default folders give the
 * plain base name; a non-empty KV_APPLICATION_ID overrides everything.
 */
#include "app/shell/InstanceName.h"

#include <glib.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace kv::app {
namespace {

// The same folder however it was written (a trailing slash, "..", a link).
std::string sameFolder(const std::string& folder) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(folder, ec);
    // A path that cannot be resolved is compared as written.
    return ec ? folder : canonical.lexically_normal().string();
}

// Asks the account database first, because GLib's home follows HOME, and a changed HOME must not
// shift what counts as default.
std::string accountHome() {
    if (const passwd* account = getpwuid(getuid()); account && account->pw_dir)
        return account->pw_dir;
    return g_get_home_dir();
}

} // namespace

ProfileFolders profileFoldersOfThisProcess() {
    return {sameFolder(g_get_user_config_dir()), sameFolder(g_get_user_data_dir()),
            sameFolder(g_get_user_cache_dir())};
}

ProfileFolders defaultProfileFolders() {
    const std::filesystem::path home = accountHome();
    return {sameFolder(home / ".config"), sameFolder(home / ".local" / "share"), sameFolder(home / ".cache")};
}

std::string instanceName(const std::string& base, const ProfileFolders& profile) {
    const ProfileFolders own = defaultProfileFolders();
    // One differing folder is enough to make another profile.
    if (profile.config == own.config && profile.data == own.data && profile.cache == own.cache)
        return base;
    // The newline keeps "/a" + "/bc" distinct from "/a/b" + "c"; the first 16 hex digits make the
    // suffix.
    const std::string folders = profile.config + '\n' + profile.data + '\n' + profile.cache;
    std::unique_ptr<gchar, decltype(&g_free)> digest(
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, folders.c_str(), gssize(folders.size())), &g_free);
    // A bus name's element may not begin with a digit.
    return base + ".Profile_" + std::string(digest.get(), 16);
}

std::string instanceNameOfThisProcess() {
    if (const char* configured = std::getenv("KV_APPLICATION_ID"); configured && *configured)
        return configured;
    return instanceName(applicationName, profileFoldersOfThisProcess());
}

} // namespace kv::app
