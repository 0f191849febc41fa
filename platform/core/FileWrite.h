#pragma once

#include <string_view>

namespace kv::platform {

// Writes every byte to fd, retrying short writes and interrupted calls; on failure error holds errno.
bool writeAll(int fd, std::string_view bytes, int& error);

} // namespace kv::platform
