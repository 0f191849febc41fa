/*
 * Makes and guards files that only their user may read. New content goes to a file beside the
 * target first, so the target's name never shows a half-written file. A make-once file is then
 * hard-linked into place, which fails if the name is taken, while a replaceable one goes through
 * platform::replaceFile(). closeDataFolder() narrows what the folder already holds.
 */
#include "backend/auth/PrivateFile.h"

#include "platform/core/PrivateFile.h"
#include "platform/core/PrivateFolder.h"

#include <glib.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::backend {
namespace {

// A folder that already exists counts as success and keeps its mode; 0700 applies only to folders
// made here.
std::expected<void, std::string> makeFolder(const std::filesystem::path& folder) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return std::unexpected("cannot make the folder " + folder.string() + ": " + std::strerror(errno));
    return {};
}

} // namespace

std::expected<std::string, std::string>
readOrCreatePrivateFile(const std::filesystem::path& file,
                        const std::function<std::expected<std::string, std::string>()>& make) {
    if (auto folder = makeFolder(file.parent_path()); !folder)
        return std::unexpected(folder.error());
    // The second round is for a lost race: link() found the name taken, so the loop goes back to
    // read the winner's file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto existing = platform::readPrivateFile(file, platform::OpenToOthers::narrow);
        if (!existing)
            return std::unexpected(existing.error());
        if (*existing)
            return std::move(**existing);
        // Called before anything is written, so a failing `make` leaves no file behind.
        auto content = make();
        if (!content)
            return content;
        auto written = platform::writeFileBeside(file, *content, 0600);
        if (!written)
            return std::unexpected(written.error());
        // link() never replaces: when another process got there first, its file is the one.
        const int linked = ::link(written->c_str(), file.c_str());
        // Saved at once, since unlink() may overwrite errno. After a successful link both names
        // mean the same file, so removing the first one keeps the content.
        const int error = errno;
        ::unlink(written->c_str());
        if (linked == 0)
            return content;
        if (error != EEXIST)
            return std::unexpected("cannot make " + file.string() + ": " + std::strerror(error));
    }
    return std::unexpected("cannot make " + file.string() + ": it keeps changing");
}

std::expected<void, std::string> replaceDataFile(const std::filesystem::path& file,
                                                 const std::string& content) {
    if (auto folder = makeFolder(file.parent_path()); !folder)
        return folder;
    return platform::replaceFile(file, content, 0600);
}

std::expected<void, std::string> closeDataFolder(const std::filesystem::path& folder) {
    if (auto own = platform::ownPrivateFolder(folder); !own)
        return std::unexpected(own.error());
    // The entries of the folder itself: a folder in it closed to others closes everything below it, so
    // the browsing data's many files are left as their engine made them.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // Does not follow links: a link is then neither folder nor regular file and is skipped, so
        // the mode of its target is not touched.
        const auto status = entry->symlink_status(error);
        if (error)
            break;
        const bool isFolder = std::filesystem::is_directory(status);
        if (!isFolder && !std::filesystem::is_regular_file(status))
            continue;
        const auto wanted = isFolder
                                ? std::filesystem::perms::owner_all
                                : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
        // Only extra bits cause a change: 0644 has 0044 beyond 0600 and is set to 0600, while a
        // 0400 file has none and stays 0400.
        if ((status.permissions() & ~wanted) != std::filesystem::perms::none)
            std::filesystem::permissions(entry->path(), wanted, std::filesystem::perm_options::replace,
                                         error);
        if (error)
            return std::unexpected("cannot close " + entry->path().string() +
                                   " to others: " + error.message());
    }
    // The loop also ends on an error, when the folder cannot be opened or an entry cannot be read,
    // so reaching this point is not yet success.
    if (error)
        return std::unexpected("cannot read the folder " + folder.string() + ": " + error.message());
    return {};
}

} // namespace kv::backend
