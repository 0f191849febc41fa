#include "backend/auth/PrivateFile.h"

#include "platform/core/FileWrite.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace kv::backend {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string failure(const std::string& what, const std::filesystem::path& file, int error) {
    return what + " " + file.string() + ": " + std::strerror(error);
}

// The content of an existing file; none when there is none.
std::expected<std::optional<std::string>, std::string> readExisting(const std::filesystem::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return std::unexpected(failure("cannot open", file, errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(failure("cannot read", file, errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(file.string() + " is not a regular file");
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0)
        return std::unexpected(failure("cannot make private", file, errno));
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(failure("cannot read", file, errno));
        if (got == 0)
            break;
        content.append(buffer, std::size_t(got));
    }
    return content;
}

// Writes content to a new file beside `file` with the mode and gives its path.
std::expected<std::filesystem::path, std::string> writeBeside(const std::filesystem::path& file,
                                                              const std::string& content, mode_t mode) {
    std::string name = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(failure("cannot write beside", file, errno));
    int error = 0;
    if (::fchmod(fd.get(), mode) != 0 || !platform::writeAll(fd.get(), content, error) ||
        ::fsync(fd.get()) != 0) {
        const int cause = error ? error : errno;
        ::unlink(name.c_str());
        return std::unexpected(failure("cannot write", name, cause));
    }
    return std::filesystem::path(name);
}

std::expected<void, std::string> makeFolder(const std::filesystem::path& folder) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return std::unexpected(failure("cannot make the folder", folder, errno));
    return {};
}

} // namespace

std::expected<std::string, std::string>
readOrCreatePrivateFile(const std::filesystem::path& file,
                        const std::function<std::expected<std::string, std::string>()>& make) {
    if (auto folder = makeFolder(file.parent_path()); !folder)
        return std::unexpected(folder.error());
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto existing = readExisting(file);
        if (!existing)
            return std::unexpected(existing.error());
        if (*existing)
            return std::move(**existing);
        auto content = make();
        if (!content)
            return content;
        auto written = writeBeside(file, *content, 0600);
        if (!written)
            return std::unexpected(written.error());
        // link() never replaces: when another process got there first, its file is the one.
        const int linked = ::link(written->c_str(), file.c_str());
        const int error = errno;
        ::unlink(written->c_str());
        if (linked == 0)
            return content;
        if (error != EEXIST)
            return std::unexpected(failure("cannot make", file, error));
    }
    return std::unexpected("cannot make " + file.string() + ": it keeps changing");
}

std::expected<void, std::string> replacePublicFile(const std::filesystem::path& file,
                                                   const std::string& content) {
    if (auto folder = makeFolder(file.parent_path()); !folder)
        return folder;
    auto written = writeBeside(file, content, 0644);
    if (!written)
        return std::unexpected(written.error());
    if (::rename(written->c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(written->c_str());
        return std::unexpected(failure("cannot replace", file, error));
    }
    return {};
}

} // namespace kv::backend
