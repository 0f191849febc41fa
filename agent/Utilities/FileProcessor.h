#pragma once
// The per-user cache folder and the small files the agent keeps there: outcome files with a
// screenshot of each recorded step, and text/JSON files of the planner and memory.
//
// File and subfolder names often come from agent programs and run titles, so each must be a
// single path component ("a.txt", never "../a", "/x", "a/b", "." or text holding NUL); anything
// else is refused with a log line and nothing is touched. Files are read and written as a
// ResultFolder does: no link followed below the caches folder, only single-link regular files.

#include "agent/Core/OutcomeType.h"
#include "agent/Utilities/ResultFolder.h"
#include "platform/core/Image.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

// True when name can be used as one file name inside a folder.
bool isSinglePathComponent(std::string_view name);

class FileProcessor {
public:
    // cachesRoot: the user's caches folder (the cache folder is cachesRoot / bundle identifier);
    // absent when the platform gives none.
    explicit FileProcessor(std::optional<std::filesystem::path> cachesRoot,
                           std::string bundleIdentifier = "com.kevolta.KevoltaAgent");
    static FileProcessor& shared();

    std::optional<std::filesystem::path> failedCaseURL;
    std::optional<std::filesystem::path> csvURL;
    double successRate = -1.0;
    std::optional<std::filesystem::path> logFileURL;

    std::optional<std::filesystem::path> cacheDirectory() const;

    // Writes the screenshot under the pointer (base-64 JPEG) into "<title>_<timestep><suffix>".
    void recordOutcome(std::optional<OutcomeType> outcome);
    void writeToCacheFile(std::string_view text, std::string_view fileName,
                          std::optional<std::string_view> subfolder, bool overwrite);
    std::optional<std::string> readCacheFile(std::string_view fileName,
                                             std::optional<std::string_view> subfolder) const;

    // The source of recordOutcome's content (the screen capture owner installs it); without
    // one, or when it gives nothing, the file holds the empty text.
    void setScreenshotSource(std::function<std::optional<std::string>()> source);

    // "<title>_<timestep>_success.txt", "_fail.txt", "_cancel.txt", else ".txt".
    static std::string outcomeFileName(const std::string& title, long long timestep,
                                       std::optional<OutcomeType> outcome);

private:
    std::optional<std::filesystem::path> folderFor(std::optional<std::string_view> subfolder) const;
    ResultFolder folderAt(std::optional<std::string_view> subfolder) const;

    std::optional<std::filesystem::path> cachesRoot_;
    std::string bundleIdentifier_;
    std::function<std::optional<std::string>()> screenshotSource_;
};

// Writes the dictionary as pretty-printed JSON through FileProcessor::shared() (or the given one).
void writeDictionaryToCacheFile(const nlohmann::ordered_json& dictionary, std::string_view fileName,
                                std::optional<std::string_view> subfolder, bool overwrite,
                                FileProcessor& processor = FileProcessor::shared());
void createDirectoryIfNeeded(const std::filesystem::path& folder);
// Saves an image (as PNG) or else the given bytes to the user's Desktop under fileName; silent.
// desktopOverride replaces the Desktop folder (tests).
void saveToDesktop(const platform::Image* image, const std::vector<uint8_t>* data, std::string_view fileName,
                   std::optional<std::filesystem::path> desktopOverride = std::nullopt);
// B.merge(with: A): A's values win, except that two lists are concatenated (B's first).
nlohmann::ordered_json merge(const nlohmann::ordered_json& b, const nlohmann::ordered_json& a);

} // namespace kv::agent
