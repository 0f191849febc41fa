#pragma once
// A folder of the user's own that nobody else may enter (mode 0700): where the program keeps what
// others must not read (browsing data, caches, recordings). Made with its missing parents; a folder
// that already exists is closed to others, unless it belongs to someone else or is not a folder.

#include <expected>
#include <filesystem>
#include <string>

namespace kv::platform {

// The folder, made or closed as above; an error naming the folder and the cause otherwise.
std::expected<std::filesystem::path, std::string> ownPrivateFolder(const std::filesystem::path& folder);

} // namespace kv::platform
