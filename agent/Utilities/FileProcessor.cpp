/*
 * Keeps small text files in an application folder below the user's cache directory, with helpers
 * for JSON, desktop images and folders. A cache read or write checks its names first, then
 * resolves the folder, then hands the file work to a ResultFolder built for that one call. The
 * outcome recorder and the JSON writer both end in writeToCacheFile. That path does not create the
 * folder, so it has to exist beforehand. Failures end in a log or console line or an empty result;
 * callers of the writers get no error back.
 */
#include "agent/Utilities/FileProcessor.h"

#include "agent/Utilities/CustomLogger.h"
#include "agent/Utilities/ResultManager.h"
#include "agent/Utilities/StringUtilities.h"
#include "platform/core/FileUrl.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <iostream>
#include <mutex>

namespace kv::agent {

namespace fs = std::filesystem;

// Refusing "/" also stops an absolute name, which would replace the folder when joined with
// operator/. NUL is refused because system calls take C strings: "a.txt", NUL, "b" would open
// "a.txt".
bool isSinglePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

FileProcessor::FileProcessor(std::optional<fs::path> cachesRoot, std::string bundleIdentifier)
    : cachesRoot_(std::move(cachesRoot)), bundleIdentifier_(std::move(bundleIdentifier)) {}

FileProcessor& FileProcessor::shared() {
    // The static is initialised once, on the first call, so the cache directory is looked up a
    // single time and kept for the life of the process.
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
    // The subfolder is joined without a check here; the public read and write methods have already
    // required a single path component.
    if (subfolder)
        *folder /= std::string(*subfolder);
    return folder;
}

void FileProcessor::setScreenshotSource(std::function<std::optional<std::string>()> source) {
    screenshotSource_ = std::move(source);
}

// An absent outcome compares unequal to each of the values and keeps the plain ".txt". Title
// "Login", timestep 3 and success give "Login_3_success.txt".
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

// Recording the same step again with the same outcome overwrites its file, while another outcome
// gets a file of its own. The title goes into the file name unchanged, so one that contains "/" is
// refused by writeToCacheFile and nothing is recorded.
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
    // folderAt relies on the folder check above. The mode only matters when the file exists
    // already: append extends it, overwrite replaces it.
    auto written =
        folderAt(subfolder).write(fileName, text, overwrite ? WriteMode::overwrite : WriteMode::append);
    if (!written) {
        log.debug("Error appending to cache file: " + written.error().detail);
        return;
    }
    switch (*written) {
    case WriteEffect::appended:
        log.debug("Text data appended to cache file successfully.");
        break;
    case WriteEffect::created:
        log.debug(overwrite ? "Text data written to cache file successfully."
                            : "Created new file and wrote content.");
        break;
    case WriteEffect::replaced:
        log.debug("Text data written to cache file successfully.");
        break;
    }
}

// The result is trimmed, so it can differ from the bytes on disk. A refused name, a missing file,
// one over the size limit and one that is not UTF-8 all give nullopt; the reason is not passed on.
std::optional<std::string> FileProcessor::readCacheFile(std::string_view fileName,
                                                        std::optional<std::string_view> subfolder) const {
    if (!isSinglePathComponent(fileName) || (subfolder && !isSinglePathComponent(*subfolder)))
        return std::nullopt;
    if (!cacheDirectory()) {
        std::cout << "Unable to get default cache directory" << std::endl;
        return std::nullopt;
    }
    auto text = folderAt(subfolder).read(fileName);
    if (!text)
        return std::nullopt;
    return trimWhitespaceAndNewlines(*text);
}

// The cache folder (or its subfolder) as a result folder: the bundle folder and the subfolder are
// opened without following links, the user's caches folder as it is.
ResultFolder FileProcessor::folderAt(std::optional<std::string_view> subfolder) const {
    // folderFor is dereferenced without a test: both callers return early when there is no cache
    // directory, and a new caller must do the same. The depth counts path components from the end,
    // so a subfolder raises it from 1 to 2.
    return ResultFolder(*folderFor(subfolder), {.untrustedDepth = subfolder ? 2u : 1u,
                                                .creation = ResultFolderOptions::Creation::existingOnly});
}

void writeDictionaryToCacheFile(const nlohmann::ordered_json& dictionary, std::string_view fileName,
                                std::optional<std::string_view> subfolder, bool overwrite,
                                FileProcessor& processor) {
    if (auto text = StringUtilities::dictToJSON(dictionary)) {
        processor.writeToCacheFile(*text, fileName, subfolder, overwrite);
        return;
    }
    // The replace handler matters here: the default one throws on invalid UTF-8, which would turn
    // a log message into an exception.
    std::string shown = dictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    actionSpaceLogger().debug("Could not write dictionary {" + shown + "} to file.");
}

void createDirectoryIfNeeded(const fs::path& folder) {
    std::error_code ec;
    // symlink_status looks at the entry itself, so a dangling link or a plain file also counts as
    // present and the function returns without creating anything.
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
    // A failed PNG encoding is not final: bytes stays empty and the caller's data, if given, is
    // saved instead.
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
    // Depth 0 opens the desktop folder as it is, so a Desktop that is itself a link still works.
    const ResultFolder folder(*desktop,
                              {.untrustedDepth = 0, .creation = ResultFolderOptions::Creation::existingOnly});
    // The view only carries the bytes; ResultFolder::write does not require UTF-8, so binary image
    // data passes unchanged.
    auto written =
        folder.write(fileName, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                     WriteMode::overwrite);
    if (written)
        debugLog("Image saved successfully to " + file.string());
    else
        debugLog("Failed to save image: " + written.error().detail);
}

// Only the top level is merged: a nested object in a replaces the one in b whole. With b
// {"x":[1],"y":1} and a {"x":[2],"y":[3]} the result is {"x":[1,2],"y":[3]}, because y is a list
// on one side only. A b that is not an object counts as empty, and an a that is not an object adds
// nothing.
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
