/*
 * Renames a file to a time-stamped name beside it, counting up a suffix until a name is free.
 */
#include "platform/core/SetAside.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kv::platform {

std::expected<std::filesystem::path, std::string> setFileAside(const std::filesystem::path& file,
                                                               std::string_view label) {
    const auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::filesystem::path base = file;
    // Appends to the file name itself, where "/" would start a new path component: "a.conf" with
    // label "bad" at second 1700 becomes "a.conf.bad-1700".
    base += "." + std::string(label) + "-" + std::to_string(stamp);
    // Each name is tried without replacing: a copy another process set aside a moment ago stays.
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path candidate = base;
        if (n > 1)
            candidate += "-" + std::to_string(n);
        // The kernel tests the name and renames in one step, leaving no gap for another process;
        // only EEXIST leads to the next name.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno != EEXIST)
            return std::unexpected("cannot move " + file.string() + " aside: " + std::strerror(errno));
    }
    return std::unexpected("cannot move " + file.string() + " aside: every name beside it is taken");
}

} // namespace kv::platform
