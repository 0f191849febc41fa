/*
 * Writes a picture as a PNG under a time-stamped name in a given folder, without replacing a file
 * already there. A numeric suffix is added while the name is taken, and an exclusive create
 * settles a race for it.
 */
#include "app/chat/ScreenshotDownload.h"

#include <glib.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kv::app {

std::string snapshotFileName(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    // Whole seconds only: two snapshots in the same second get the same name, which unusedPath
    // then tells apart.
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    return std::string("kevolta-agent-snapshot-") + stamp + ".png";
}

std::filesystem::path unusedPath(const std::filesystem::path& folder, const std::string& name) {
    const auto file = std::filesystem::path(name).filename(); // one component, whatever name holds
    std::filesystem::path candidate = folder / file;
    const auto stem = file.stem().string();
    const auto extension = file.extension().string();
    // Each suffix goes on the original stem: a.png, then a-2.png, then a-3.png.
    for (int suffix = 2; std::filesystem::exists(candidate); ++suffix)
        candidate = folder / (stem + "-" + std::to_string(suffix) + extension);
    return candidate;
}

std::filesystem::path downloadsFolder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder ? std::filesystem::path(folder) : std::filesystem::path();
}

std::expected<std::filesystem::path, std::string>
saveSnapshot(const platform::Image& image, const std::filesystem::path& folder, std::time_t when) {
    if (folder.empty())
        return std::unexpected(std::string("no Downloads folder"));
    // Encoded before a file is created, so a failed encoding leaves nothing on disk.
    const auto png = image.encodePng();
    if (!png)
        return std::unexpected(std::string("the picture could not be encoded"));
    // O_EXCL: a file that appears between the check and the write is never overwritten.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto target = unusedPath(folder, snapshotFileName(when));
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // The name was taken after unusedPath looked, so the next attempt looks again. Other
            // errors end the save at once.
            if (errno == EEXIST)
                continue;
            return std::unexpected(std::string(g_strerror(errno)));
        }
        const auto& bytes = *png;
        std::size_t written = 0;
        while (written < bytes.size()) {
            const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n <= 0) {
                // Copied before close, which may set errno itself.
                const std::string reason = g_strerror(errno);
                ::close(fd);
                return std::unexpected(reason);
            }
            // write may take fewer bytes than asked; the loop goes on from where it stopped.
            written += std::size_t(n);
        }
        if (::close(fd) != 0)
            return std::unexpected(std::string(g_strerror(errno)));
        return target;
    }
    return std::unexpected(std::string("no free file name"));
}

} // namespace kv::app
