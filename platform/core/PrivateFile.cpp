/*
 * Reads and replaces files through open descriptors and temporary names. Reading opens first and
 * then checks the descriptor, so the file that passed the checks is the one read, even if its path
 * is renamed meanwhile. Replacing lets writeFileBeside fill and sync a new file in the same
 * folder, then renames that over the target. When a step after its creation fails, the temporary
 * file is unlinked.
 */
#include "platform/core/PrivateFile.h"

#include "platform/core/FileDescriptor.h"
#include "platform/core/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::platform {
namespace {

std::string failure(const std::string& what, const std::filesystem::path& file, int error) {
    return what + " " + file.string() + ": " + std::strerror(error);
}

std::expected<void, std::string> checkOwnedRegularFile(int fd, const std::filesystem::path& file,
                                                       OpenToOthers others) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::unexpected(failure("cannot read", file, errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(file.string() + " is not a regular file");
    if (info.st_uid != ::getuid())
        return std::unexpected(file.string() + " belongs to another user");
    // 077 covers the group and other bits: 0644 & 077 is 044, so the file counts as open, while
    // 0600 gives 0 and passes.
    if ((info.st_mode & 077) == 0)
        return {};
    if (others == OpenToOthers::refuse)
        return std::unexpected(file.string() + " is open to other users");
    if (::fchmod(fd, 0600) != 0)
        return std::unexpected(failure("cannot make private", file, errno));
    return {};
}

} // namespace

std::expected<std::optional<std::string>, std::string>
readPrivateFile(const std::filesystem::path& file, OpenToOthers others, std::size_t limit) {
    // O_NOFOLLOW fails the open when the last path component is a link; links among the parent
    // folders are still followed.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return std::nullopt;
        return std::unexpected(failure("cannot open", file, errno));
    }
    if (auto checked = checkOwnedRegularFile(fd.get(), file, others); !checked)
        return std::unexpected(checked.error());
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(failure("cannot read", file, errno));
        if (got == 0)
            return content;
        // Tested before appending, so content never grows past the limit; a file of exactly limit
        // bytes passes.
        if (content.size() + std::size_t(got) > limit)
            return std::unexpected(file.string() + " is larger than " + std::to_string(limit) + " bytes");
        content.append(buffer, std::size_t(got));
    }
}

std::expected<std::filesystem::path, std::string> writeFileBeside(const std::filesystem::path& file,
                                                                  std::string_view content, mode_t mode) {
    std::string name = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    // mkostemp writes the chosen letters over the X's in name, which from here on is the real
    // path.
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd)
        return std::unexpected(failure("cannot write beside", file, errno));
    int error = 0;
    if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), content, error) || ::fsync(fd.get()) != 0) {
        // A non-zero error comes from writeAll, otherwise errno holds the cause; it is taken
        // before unlink can change errno.
        const int cause = error ? error : errno;
        ::unlink(name.c_str());
        return std::unexpected(failure("cannot write", name, cause));
    }
    return std::filesystem::path(name);
}

std::expected<void, std::string> replaceFile(const std::filesystem::path& file, std::string_view content,
                                             mode_t mode) {
    auto written = writeFileBeside(file, content, mode);
    if (!written)
        return std::unexpected(written.error());
    if (::rename(written->c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(written->c_str());
        return std::unexpected(failure("cannot replace", file, error));
    }
    return {};
}

} // namespace kv::platform
