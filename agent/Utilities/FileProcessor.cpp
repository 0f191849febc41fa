#include "agent/Utilities/FileProcessor.h"

#include "agent/Utilities/CustomLogger.h"
#include "agent/Utilities/ResultManager.h"
#include "agent/Utilities/StringUtilities.h"
#include "platform/core/FileUrl.h"
#include "platform/core/FileWrite.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

namespace kv::agent {

namespace fs = std::filesystem;

bool isSinglePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

namespace {

std::string errnoText(int err) {
    return std::strerror(err);
}

// Writes the bytes to a temporary file beside `file` and renames it over `file`; the rename
// replaces a link at that name rather than writing through it.
bool writeAtomically(const fs::path& file, std::string_view bytes, std::string& error) {
    std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errnoText(errno);
        return false;
    }
    int err = 0;
    bool ok = platform::writeAll(fd, bytes, err) && ::fsync(fd) == 0;
    if (!ok && err == 0)
        err = errno;
    ::close(fd);
    if (ok && ::rename(tmpl.c_str(), file.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmpl.c_str());
        error = errnoText(err);
    }
    return ok;
}

} // namespace

FileProcessor::FileProcessor(std::optional<fs::path> cachesRoot, std::string bundleIdentifier)
    : cachesRoot_(std::move(cachesRoot)), bundleIdentifier_(std::move(bundleIdentifier)) {}

FileProcessor& FileProcessor::shared() {
    static FileProcessor processor([]() -> std::optional<fs::path> {
        const char* dir = g_get_user_cache_dir();
        if (!dir || !*dir)
            return std::nullopt;
        return fs::path(dir);
    }());
    return processor;
}

std::optional<fs::path> FileProcessor::cacheDirectory() const {
    if (!cachesRoot_) {
        actionSpaceLogger().debug("Cache directory not found");
        return std::nullopt;
    }
    return *cachesRoot_ / bundleIdentifier_;
}

std::optional<fs::path> FileProcessor::folderFor(std::optional<std::string_view> subfolder) const {
    auto folder = cacheDirectory();
    if (!folder)
        return std::nullopt;
    if (subfolder)
        *folder /= std::string(*subfolder);
    return folder;
}

void FileProcessor::setScreenshotSource(std::function<std::optional<std::string>()> source) {
    screenshotSource_ = std::move(source);
}

std::string FileProcessor::outcomeFileName(const std::string& title, long long timestep,
                                           std::optional<OutcomeType> outcome) {
    std::string suffix = ".txt";
    if (outcome == OutcomeType::success)
        suffix = "_success.txt";
    else if (outcome == OutcomeType::failure)
        suffix = "_fail.txt";
    else if (outcome == OutcomeType::canceled)
        suffix = "_cancel.txt";
    return title + "_" + std::to_string(timestep) + suffix;
}

void FileProcessor::recordOutcome(std::optional<OutcomeType> outcome) {
    std::optional<std::string> content;
    if (screenshotSource_)
        content = screenshotSource_();
    auto [title, timestep] = ResultManager::shared().titleAndTimestep();
    writeToCacheFile(content.value_or(""), outcomeFileName(title, timestep, outcome), std::nullopt, true);
}

void FileProcessor::writeToCacheFile(std::string_view text, std::string_view fileName,
                                     std::optional<std::string_view> subfolder, bool overwrite) {
    auto& log = actionSpaceLogger();
    if (!isSinglePathComponent(fileName) || (subfolder && !isSinglePathComponent(*subfolder))) {
        log.debug(
            "Error appending to cache file: the file and folder names must each be a single path component");
        return;
    }
    auto folder = folderFor(subfolder);
    if (!folder) {
        // No cache folder means no target file: nothing is written anywhere else instead.
        log.debug("Error appending to cache file: no cache directory");
        return;
    }
    const fs::path file = *folder / std::string(fileName);
    log.debug("cacheFileURL: " + platform::fileUrl(file));

    std::string error;
    if (overwrite) {
        if (writeAtomically(file, text, error))
            log.debug("Text data written to cache file successfully.");
        else
            log.debug("Error appending to cache file: " + error);
        return;
    }
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            log.debug("Error appending to cache file: " + errnoText(errno));
            return;
        }
        int err = 0;
        std::string bytes = "\n" + std::string(text);
        bool ok = platform::writeAll(fd, bytes, err);
        ::close(fd);
        if (ok)
            log.debug("Text data appended to cache file successfully.");
        else
            log.debug("Error appending to cache file: " + errnoText(err));
        return;
    }
    if (writeAtomically(file, text, error))
        log.debug("Created new file and wrote content.");
    else
        log.debug("Error appending to cache file: " + error);
}

std::optional<std::string> FileProcessor::readCacheFile(std::string_view fileName,
                                                        std::optional<std::string_view> subfolder) const {
    if (!isSinglePathComponent(fileName) || (subfolder && !isSinglePathComponent(*subfolder)))
        return std::nullopt;
    auto folder = folderFor(subfolder);
    if (!folder) {
        std::cout << "Unable to get default cache directory" << std::endl;
        return std::nullopt;
    }
    const fs::path file = *folder / std::string(fileName);
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, size_t(n));
    }
    ::close(fd);
    if (!g_utf8_validate(content.data(), (gssize)content.size(), nullptr))
        return std::nullopt;
    return trimWhitespaceAndNewlines(content);
}

void writeDictionaryToCacheFile(const nlohmann::ordered_json& dictionary, std::string_view fileName,
                                std::optional<std::string_view> subfolder, bool overwrite,
                                FileProcessor& processor) {
    if (auto text = StringUtilities::dictToJSON(dictionary)) {
        processor.writeToCacheFile(*text, fileName, subfolder, overwrite);
        return;
    }
    std::string shown = dictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    actionSpaceLogger().debug("Could not write dictionary {" + shown + "} to file.");
}

void createDirectoryIfNeeded(const fs::path& folder) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(folder, ec)))
        return;
    if (fs::create_directories(folder, ec))
        std::cout << "Directory created at " << folder.string() << std::endl;
    else
        std::cout << "Error creating directory: " << (ec ? ec.message() : std::string("unknown error"))
                  << std::endl;
}

void saveToDesktop(const platform::Image* image, const std::vector<uint8_t>* data, std::string_view fileName,
                   std::optional<fs::path> desktopOverride) {
    std::optional<fs::path> desktop = desktopOverride;
    if (!desktop) {
        const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
        if (dir)
            desktop = fs::path(dir);
    }
    if (!desktop) {
        debugLog("Unable to get desktop directory");
        return;
    }
    if (!isSinglePathComponent(fileName)) {
        debugLog("Failed to save image: the file name must be a single path component");
        return;
    }
    const fs::path file = *desktop / std::string(fileName);
    std::optional<std::vector<uint8_t>> bytes;
    if (image) {
        if (auto png = image->encodePng())
            bytes = std::move(*png);
    }
    if (!bytes && data)
        bytes = *data;
    if (!bytes) {
        debugLog("Either image or data must be provided.");
        debugLog("Could not generate data to save.");
        return;
    }
    std::string error;
    if (writeAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                        error))
        debugLog("Image saved successfully to " + file.string());
    else
        debugLog("Failed to save image: " + error);
}

nlohmann::ordered_json merge(const nlohmann::ordered_json& b, const nlohmann::ordered_json& a) {
    nlohmann::ordered_json out = b.is_object() ? b : nlohmann::ordered_json::object();
    if (!a.is_object())
        return out;
    for (const auto& [key, value] : a.items()) {
        auto it = out.find(key);
        if (it != out.end() && it->is_array() && value.is_array()) {
            for (const auto& item : value)
                it->push_back(item);
        } else {
            out[key] = value;
        }
    }
    return out;
}

} // namespace kv::agent
