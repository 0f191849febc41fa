#pragma once
// Where the window recorder writes its movie: a folder of the user's own under the runtime folder
// ($XDG_RUNTIME_DIR/kevolta, mode 0700), never the shared temporary folder where another user could
// lay a link in the way.

#include <expected>
#include <filesystem>
#include <string>

namespace kv::platform {

// Makes the folder when missing; an error when it exists as something else, belongs to someone else,
// or others may enter it and it cannot be closed to them.
std::expected<std::filesystem::path, std::string> ownRuntimeFolder(const std::filesystem::path& runtimeDir);
// The recorder's movie in the runtime folder ($XDG_RUNTIME_DIR, else GLib's fallback).
std::expected<std::filesystem::path, std::string> defaultRecordingFile();

} // namespace kv::platform
