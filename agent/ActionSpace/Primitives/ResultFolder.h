#pragma once
// Text files of agent programs, kept in one folder. A file is named by a single path component
// ("notes.txt"; never "a/b", "..", "." or text holding NUL); the folder's own last two components
// and the file are opened without following symbolic links, so a link planted in the folder cannot
// send a read or a write elsewhere.

#include <expected>
#include <filesystem>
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

class ResultFolder {
public:
    explicit ResultFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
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
};

} // namespace kv::agent
