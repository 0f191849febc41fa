#pragma once
// Files only their owner may read (keys, tokens) and files replaced whole: a reader never follows a
// link nor reads someone else's file, and a writer never leaves a half-written file in place.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// What reading does with a file that others than its owner may read.
enum class OpenToOthers {
    narrow, // close it to them, then read it
    refuse, // an error
};

// The content of `file`, a regular file of the user's own and no link, when it holds at most `limit`
// bytes; none when there is no such file. Errors name the file and the cause.
std::expected<std::optional<std::string>, std::string>
readPrivateFile(const std::filesystem::path& file, OpenToOthers others, std::size_t limit = 1 << 20);

// A new file beside `file` holding `content` with `mode`, written to the disk; its path.
std::expected<std::filesystem::path, std::string> writeFileBeside(const std::filesystem::path& file,
                                                                  std::string_view content, mode_t mode);

// Replaces `file` by one holding `content` with `mode`: written beside it, then renamed over it, so a
// reader sees the old content or the new, never a part.
std::expected<void, std::string> replaceFile(const std::filesystem::path& file, std::string_view content,
                                             mode_t mode);

} // namespace kv::platform
