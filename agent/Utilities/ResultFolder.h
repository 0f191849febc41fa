#pragma once
// Text files the agent keeps in one folder (program result files, the cache files). A file is named
// by a single path component ("notes.txt"; never "a/b", "..", "." or text holding NUL); the folder's
// own last components (two by default) and the file are opened without following symbolic links,
// only regular files with a single link are read or appended to, and a read never blocks (a planted
// FIFO is refused), so nothing planted in the folder can send a read or a write elsewhere.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kv::agent {

enum class ResultFileError {
    invalidName,  // not a single file name
    folderIsFile, // a component of the folder exists as something other than a folder
    cannotCreateFolder,
    notFound,
    notRegularFile, // a link, a folder, a device, ...
    tooLarge,
    notUtf8,
    ioFailure,
};

struct ResultFileFailure {
    ResultFileError error;
    std::string detail;         // the system's error text, or what was refused
    std::filesystem::path path; // the path the failure is about
};

enum class WriteMode { overwrite, append };
enum class WriteEffect { created, replaced, appended };

struct ResultFolderOptions {
    // How many of the folder's last components are opened without following links (the ones
    // below the user's own folders).
    std::size_t untrustedDepth = 2;
    // Whether a write creates the missing folders.
    enum class Creation { create, existingOnly } creation = Creation::create;
    // Hears of each folder a write creates.
    std::function<void(const std::filesystem::path&)> onFolderCreated;
};

class ResultFolder {
public:
    explicit ResultFolder(std::filesystem::path folder, ResultFolderOptions options = {})
        : folder_(std::move(folder)), options_(std::move(options)) {}
    const std::filesystem::path& path() const { return folder_; }

    // Files larger than this are not read.
    static constexpr std::uintmax_t kMaxReadBytes = 64u << 20;

    std::expected<std::string, ResultFileFailure> read(std::string_view name) const;
    // Creates the folder when needed. overwrite: replace atomically (a new file is written the same
    // way). append: add a line break and the text to an existing file, else create it atomically.
    std::expected<WriteEffect, ResultFileFailure> write(std::string_view name, std::string_view text,
                                                        WriteMode mode) const;

private:
    std::filesystem::path folder_;
    ResultFolderOptions options_;
};

} // namespace kv::agent
