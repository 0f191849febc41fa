/*
 * Picks a file for a download and claims it on disk. The suggested name is cut to its last
 * component, numbered candidates are derived from it, and each is tried with an exclusive create
 * until one succeeds. The file stays behind empty, which holds the name for the caller.
 */
#include "app/browser/DownloadName.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kv::app {

std::string_view toString(DownloadNameError error) {
    switch (error) {
    case DownloadNameError::noName:
        return "The download has no usable file name.";
    case DownloadNameError::cannotCreate:
        return "The download's file could not be created.";
    }
    return "";
}

std::expected<std::string, DownloadNameError> downloadBaseName(std::string_view suggested) {
    if (suggested.find('\0') != std::string_view::npos)
        return std::unexpected(DownloadNameError::noName);
    const auto slash = suggested.find_last_of('/');
    // A name ending in a slash, such as "docs/", leaves an empty base and is refused below.
    std::string_view base = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return std::unexpected(DownloadNameError::noName);
    return std::string(base);
}

std::string numberedName(std::string_view name, int n) {
    if (n == 0)
        return std::string(name);
    const auto dot = name.find_last_of('.');
    // A leading dot does not start an extension: ".profile" becomes ".profile (1)". Only the last
    // dot counts, so "a.tar.gz" becomes "a.tar (1).gz".
    const bool hasExtension = dot != std::string_view::npos && dot > 0;
    const std::string stem(hasExtension ? name.substr(0, dot) : name);
    const std::string extension(hasExtension ? name.substr(dot) : std::string_view());
    return stem + " (" + std::to_string(n) + ")" + extension;
}

std::expected<std::filesystem::path, DownloadNameError>
reserveDownloadFile(const std::filesystem::path& folder, std::string_view suggested) {
    auto base = downloadBaseName(suggested);
    if (!base)
        return std::unexpected(base.error());
    // A failure here needs no handling of its own: without the folder, the open below fails and
    // gives cannotCreate.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    for (int n = 0; n < 10000; ++n) {
        const auto candidate = folder / numberedName(*base, n);
        // O_EXCL makes the check and the creation one step, so an existing file is never opened or
        // truncated.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name is worth another number; other errors end the search at once.
        if (errno != EEXIST)
            return std::unexpected(DownloadNameError::cannotCreate);
    }
    return std::unexpected(DownloadNameError::cannotCreate);
}

} // namespace kv::app
