#pragma once
// Saving a step picture at full resolution into the Downloads folder as
// "kevolta-agent-snapshot-<yyyyMMdd_HHmmss>.png". Two saves in the same second do not overwrite
// each other: the second name gets "-2", the next "-3", and so on. The name is always one path
// component inside the folder.

#include "platform/core/Image.h"

#include <ctime>
#include <expected>
#include <filesystem>
#include <string>

namespace kv::app {

std::string snapshotFileName(std::time_t when);
// The first path in folder for name that no file takes yet.
std::filesystem::path unusedPath(const std::filesystem::path& folder, const std::string& name);
// The desktop's Downloads folder; empty when there is none.
std::filesystem::path downloadsFolder();

// The written file, or the reason it was not written.
std::expected<std::filesystem::path, std::string>
saveSnapshot(const platform::Image& image, const std::filesystem::path& folder, std::time_t when);

} // namespace kv::app
