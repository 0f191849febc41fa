#pragma once
// The data folder holds the user's own (their sign-in, messages, saved actions): only the user may
// enter it and read its files (modes 0700 and 0600). A private file of it (the install's signing key,
// the stand-alone server's bearer token) is made once: a second process racing the first reads what
// the first wrote instead of replacing it, and nobody ever reads a half-written file.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace kv::backend {

// The file's content; when there is no file yet, `make` gives the content, which is written and
// returned. An existing file that others could read is narrowed to the user first. The folder is made
// when missing (mode 0700). Errors name the file and the cause.
std::expected<std::string, std::string>
readOrCreatePrivateFile(const std::filesystem::path& file,
                        const std::function<std::expected<std::string, std::string>()>& make);

// Replaces a file of the data folder (the token keys the browser reads) atomically, readable by the user
// only: written beside it, then renamed over it.
std::expected<void, std::string> replaceDataFile(const std::filesystem::path& file,
                                                 const std::string& content);

// The data folder, made when missing, and everything in it closed to other users: the folder and the
// folders in it 0700, its files 0600, also when they were made earlier with wider modes (links are
// left as they are; what lies below the folders in it is out of others' reach with them). Errors name
// the folder and the cause.
std::expected<void, std::string> closeDataFolder(const std::filesystem::path& folder);

} // namespace kv::backend
