#pragma once
// A file the program cannot use (a broken settings file, an unreadable key) is moved aside for the user
// instead of being overwritten: renamed beside itself to "<name>.<label>-<seconds since 1970>", with
// "-2", "-3", ... when that name is taken, never over another set-aside copy.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv::platform {

// The set-aside copy's path; an error naming the file and the cause when it could not be moved.
std::expected<std::filesystem::path, std::string> setFileAside(const std::filesystem::path& file,
                                                               std::string_view label);

} // namespace kv::platform
