/*
 * Reads and writes files in one folder through directory descriptors. Each call walks to the
 * folder with openFolder and then works relative to the descriptor it got, so renaming or swapping
 * a path component afterwards does not redirect the operation. Reading accepts only a regular file
 * with a single link, within the size limit and in UTF-8. Overwriting writes a hidden temporary
 * file and renames it into place; appending extends the existing file, or creates a missing one by
 * a rename that refuses to replace. Failures travel back as a kind, a text and the path concerned.
 */
#include "agent/Utilities/ResultFolder.h"

#include "agent/Utilities/FileProcessor.h"
#include "platform/core/FileWrite.h"
#include "platform/core/Utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace kv::agent {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor, with -1 for none, and closes it on destruction. Declaring the moves removes
// the copies, so two objects cannot close the same number. Move assignment swaps, which leaves the
// old descriptor to the source: in "fd = Fd()" the temporary closes it at the end of the
// statement.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string resultErrnoText(int err) {
    return std::strerror(err);
}

ResultFileFailure resultFileFailure(ResultFileError error, std::string detail, fs::path path) {
    return ResultFileFailure{error, std::move(detail), std::move(path)};
}

// Opens one folder component below dirfd without following a link; creates it when asked.
using FolderCreated = std::function<void(const fs::path&)>;

std::expected<Fd, ResultFileFailure> openComponent(int dirfd, const fs::path& component, const fs::path& full,
                                                   bool create, const FolderCreated& created) {
    // The first pass may create the folder and the second opens it. Going back through openat,
    // rather than trusting mkdirat, means that whatever now bears the name must still be a real
    // folder.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::openat(dirfd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return Fd(fd);
        int err = errno;
        // With O_DIRECTORY and O_NOFOLLOW a link can show up as either error, so a link and a
        // plain file are both reported as folderIsFile.
        if (err == ENOTDIR || err == ELOOP)
            return std::unexpected(
                resultFileFailure(ResultFileError::folderIsFile, resultErrnoText(err), full));
        if (err != ENOENT)
            return std::unexpected(resultFileFailure(ResultFileError::ioFailure, resultErrnoText(err), full));
        if (!create)
            return std::unexpected(resultFileFailure(ResultFileError::notFound, resultErrnoText(err), full));
        // EEXIST is no failure: another process made the entry between the two calls, and the next
        // pass examines it. New folders are open to their owner only.
        if (::mkdirat(dirfd, component.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(
                resultFileFailure(ResultFileError::cannotCreateFolder, resultErrnoText(errno), full));
        if (attempt == 0 && created)
            created(full);
    }
    return std::unexpected(
        resultFileFailure(ResultFileError::cannotCreateFolder, "the folder keeps disappearing", full));
}

// The folder: its leading part is opened as it is (the user's own folders, created when missing),
// its last `depth` components without following links.
std::expected<Fd, ResultFileFailure> openFolder(const fs::path& folder, std::size_t depth, bool create,
                                                const FolderCreated& created) {
    std::vector<fs::path> below;
    fs::path base = folder;
    // Peels components off the end, innermost first. "/home/u/.cache/app/x" with depth 2 leaves
    // the base "/home/u/.cache" and below as "x", "app". A depth larger than the path stops at the
    // root.
    for (; depth > 0 && base.has_relative_path() && base.has_filename(); --depth) {
        below.push_back(base.filename());
        base = base.parent_path();
    }
    if (create) {
        std::error_code ec;
        // The error code is dropped because a base that could not be created makes the open below
        // fail, and that error is reported.
        fs::create_directories(base, ec);
    }
    // A relative folder whose components were all peeled off leaves an empty base, which stands
    // for the current directory. Without O_NOFOLLOW, links in the base are followed.
    int basefd = ::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (basefd < 0) {
        int err = errno;
        auto error = err == ENOENT    ? ResultFileError::notFound
                     : err == ENOTDIR ? ResultFileError::folderIsFile
                                      : ResultFileError::ioFailure;
        return std::unexpected(resultFileFailure(error, resultErrnoText(err), base));
    }
    Fd current(basefd);
    fs::path reached = base;
    // Walks in reverse, from the outermost component inwards, each opened relative to its parent.
    // After the move, next holds the parent's descriptor and closes it at the end of the round.
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
        reached /= *it;
        auto next = openComponent(current.get(), *it, reached, create, created);
        if (!next)
            return std::unexpected(next.error());
        current = std::move(*next);
    }
    return current;
}

// A short hidden name, so that a file name near the system's limit still gets a temporary file.
std::string temporaryName() {
    // One generator per thread needs no lock and is seeded once. The name has 4 + 16 + 4 = 24
    // characters, so it fits the buffer with its terminator.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, ".kv-%016llx.tmp", static_cast<unsigned long long>(random()));
    return name;
}

// A file another folder may share through a second hard link is not the agent's to read or extend.
std::optional<ResultFileFailure> unsharedRegularFile(int fd, const fs::path& file) {
    // Asks the open descriptor, not the path, so the file that is checked is the same one that is
    // then read or extended.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return resultFileFailure(ResultFileError::ioFailure, resultErrnoText(errno), file);
    if (!S_ISREG(st.st_mode))
        return resultFileFailure(ResultFileError::notRegularFile, "not a regular file", file);
    if (st.st_nlink > 1)
        return resultFileFailure(ResultFileError::notRegularFile, "the file has other links", file);
    return std::nullopt;
}

enum class Replace { yes, no };

// Writes the bytes to a new hidden file and renames it to name; with Replace::no the rename fails
// (EEXIST) when name exists.
std::expected<void, int> writeByRename(int dirfd, std::string_view name, std::string_view bytes,
                                       Replace replace) {
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temp = temporaryName();
        // O_EXCL guarantees a file that did not exist before, so a name collision fails with
        // EEXIST and another random name is tried, up to eight in all. The file is created with
        // mode 0600, and since the rename keeps it, an overwritten file takes on that mode too.
        fd = Fd(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // errno still comes from openat: fd was empty before the assignment, so the discarded
        // temporary closes nothing.
        if (!fd && errno != EEXIST)
            return std::unexpected(errno);
    }
    if (!fd)
        return std::unexpected(EEXIST);
    int err = 0;
    bool ok = platform::writeAll(fd.get(), bytes, err);
    // The data is flushed before the rename, so that after a crash the final name does not point
    // at content that never reached the disk.
    if (ok && ::fsync(fd.get()) != 0) {
        ok = false;
        err = errno;
    }
    fd = Fd();
    if (ok) {
        const std::string target(name);
        // The rename is atomic: a reader sees the old content or the complete new content.
        // RENAME_NOREPLACE makes the test for an existing target part of the same step, leaving no
        // gap in which another writer's file could be lost.
        int rc = replace == Replace::yes
                     ? ::renameat(dirfd, temp.c_str(), dirfd, target.c_str())
                     : ::renameat2(dirfd, temp.c_str(), dirfd, target.c_str(), RENAME_NOREPLACE);
        if (rc != 0) {
            ok = false;
            err = errno;
        }
    }
    // err was saved before this cleanup, because unlinkat can change errno.
    if (!ok) {
        ::unlinkat(dirfd, temp.c_str(), 0);
        return std::unexpected(err);
    }
    return {};
}

} // namespace

std::expected<std::string, ResultFileFailure> ResultFolder::read(std::string_view name) const {
    // This path serves only the failure reports; the file itself is opened by name below the
    // folder's descriptor.
    const fs::path file = folder_ / fs::path(std::string(name));
    if (!isSinglePathComponent(name))
        return std::unexpected(resultFileFailure(ResultFileError::invalidName, std::string(name), folder_));
    auto dir = openFolder(folder_, options_.untrustedDepth, false, options_.onFolderCreated);
    if (!dir)
        return std::unexpected(dir.error());
    const std::string fileName(name);
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which the check
    // below then refuses. A link fails with ELOOP and is reported as notRegularFile.
    Fd fd(::openat(dir->get(), fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        int err = errno;
        auto error = err == ENOENT  ? ResultFileError::notFound
                     : err == ELOOP ? ResultFileError::notRegularFile
                                    : ResultFileError::ioFailure;
        return std::unexpected(resultFileFailure(error, resultErrnoText(err), file));
    }
    if (auto refused = unsharedRegularFile(fd.get(), file))
        return std::unexpected(*refused);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(resultFileFailure(ResultFileError::ioFailure, resultErrnoText(errno), file));
    // Turns away an oversized file before reading it. The loop below checks again, because the
    // file can grow after fstat.
    if (std::uintmax_t(st.st_size) > kMaxReadBytes)
        return std::unexpected(
            resultFileFailure(ResultFileError::tooLarge, std::to_string(st.st_size) + " bytes", file));
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(
                resultFileFailure(ResultFileError::ioFailure, resultErrnoText(errno), file));
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
        // Checked after each chunk, so text passes the limit by at most one buffer, 65536 bytes,
        // before the read is given up.
        if (text.size() > kMaxReadBytes)
            return std::unexpected(resultFileFailure(ResultFileError::tooLarge, "more than the limit", file));
    }
    if (!platform::utf8::isValid(text))
        return std::unexpected(
            resultFileFailure(ResultFileError::notUtf8, "the file is not UTF-8 text", file));
    return text;
}

std::expected<WriteEffect, ResultFileFailure>
ResultFolder::write(std::string_view name, std::string_view text, WriteMode mode) const {
    const fs::path file = folder_ / fs::path(std::string(name));
    if (!isSinglePathComponent(name))
        return std::unexpected(resultFileFailure(ResultFileError::invalidName, std::string(name), folder_));
    auto dir =
        openFolder(folder_, options_.untrustedDepth,
                   options_.creation == ResultFolderOptions::Creation::create, options_.onFolderCreated);
    if (!dir)
        return std::unexpected(dir.error());
    const std::string fileName(name);

    // The lookup only refuses a folder and tells replaced from created. The rename swaps the
    // directory entry: an existing link is replaced, not followed, and other hard links to the old
    // file keep their content. That is why the link count is not checked here, unlike for append.
    if (mode == WriteMode::overwrite) {
        struct stat st {};
        bool existed = ::fstatat(dir->get(), fileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (existed && S_ISDIR(st.st_mode))
            return std::unexpected(
                resultFileFailure(ResultFileError::notRegularFile, "a folder has that name", file));
        auto written = writeByRename(dir->get(), fileName, text, Replace::yes);
        if (!written)
            return std::unexpected(
                resultFileFailure(ResultFileError::ioFailure, resultErrnoText(written.error()), file));
        return existed ? WriteEffect::replaced : WriteEffect::created;
    }

    // Two rounds settle a race: if the file is missing, it is created without replacing, and if
    // another process creates it first, the second round appends to that file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Without O_CREAT a missing file gives ENOENT and goes to the rename below, so a new file
        // appears with its full content. O_NONBLOCK makes a FIFO without a reader fail instead of
        // blocking.
        Fd fd(::openat(dir->get(), fileName.c_str(),
                       O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (fd) {
            if (auto refused = unsharedRegularFile(fd.get(), file))
                return std::unexpected(*refused);
            int err = 0;
            // The separator goes before the text, and only when the file exists: appending "a" and
            // then "b" to a missing file leaves "a", newline, "b", with no line end after it. An
            // existing empty file therefore starts with a blank line.
            std::string bytes = "\n" + std::string(text);
            if (!platform::writeAll(fd.get(), bytes, err))
                return std::unexpected(
                    resultFileFailure(ResultFileError::ioFailure, resultErrnoText(err), file));
            return WriteEffect::appended;
        }
        int err = errno;
        if (err == ELOOP || err == EISDIR)
            return std::unexpected(
                resultFileFailure(ResultFileError::notRegularFile, resultErrnoText(err), file));
        if (err != ENOENT)
            return std::unexpected(resultFileFailure(ResultFileError::ioFailure, resultErrnoText(err), file));
        auto written = writeByRename(dir->get(), fileName, text, Replace::no);
        if (written)
            return WriteEffect::created;
        if (written.error() != EEXIST)
            return std::unexpected(
                resultFileFailure(ResultFileError::ioFailure, resultErrnoText(written.error()), file));
        // Someone created the file meanwhile: append to it.
    }
    // Reached when the file was missing at both opens and yet present at both renames.
    return std::unexpected(resultFileFailure(ResultFileError::ioFailure, "the file keeps changing", file));
}

} // namespace kv::agent
