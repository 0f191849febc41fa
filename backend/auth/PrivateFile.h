#pragma once
// A file of the data folder that only the user may read (mode 0600): the install's signing key, the
// stand-alone server's bearer token. It is made once: a second process racing the first reads what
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

// Replaces a file that everyone may read (the token keys the browser reads) atomically: written beside
// it, then renamed over it.
std::expected<void, std::string> replacePublicFile(const std::filesystem::path& file,
                                                   const std::string& content);

} // namespace kv::backend
