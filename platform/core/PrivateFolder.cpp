/*
 * Makes a folder and then vets its type, owner and mode in turn, ending at the first failure.
 */
#include "platform/core/PrivateFolder.h"

#include <glib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::platform {

std::expected<std::filesystem::path, std::string> ownPrivateFolder(const std::filesystem::path& folder) {
    // Parents made here get 0700 too; the folder itself is checked below whoever made it.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return std::unexpected("cannot make " + folder.string() + ": " + std::strerror(errno));
    struct stat info {};
    // lstat describes a link itself, so a link to a folder fails the next check.
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected("cannot read " + folder.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(folder.string() + " is not a folder");
    if (info.st_uid != ::getuid())
        return std::unexpected(folder.string() + " belongs to another user");
    // Reached only for the user's own folder: 0755 & 077 is 055, so it becomes 0700, while 0500 is
    // left alone.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected("cannot close " + folder.string() + " to others: " + std::strerror(errno));
    return folder;
}

} // namespace kv::platform
