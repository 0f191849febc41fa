#pragma once

#include <filesystem>
#include <string>

namespace kv::platform {

// The file: URL of an absolute path, with the characters a URL cannot carry percent-encoded
// ("/tmp/a b" -> "file:///tmp/a%20b"). A relative path, which has no URL, is returned as written.
std::string fileUrl(const std::filesystem::path& file);

} // namespace kv::platform
