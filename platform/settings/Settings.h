#pragma once
// The user-defaults store: one flat JSON object in a file under the XDG config folder, held in memory
// and saved atomically (write to a temporary file, then rename) after every change. A file that fails
// to parse is moved aside (never overwritten) and the store starts empty.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

class Settings {
public:
    // Opens (or creates on first save) the store at path.
    explicit Settings(std::filesystem::path path);

    // The process-wide store: $XDG_CONFIG_HOME/kevolta/settings.json (KV_SETTINGS_FILE overrides).
    static Settings& shared();
    static std::filesystem::path defaultPath();

    std::optional<nlohmann::json> value(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;

    // Stores and saves; false when the file could not be written (the value stays in memory).
    bool set(std::string_view key, nlohmann::json value);
    bool remove(std::string_view key);

    const std::filesystem::path& path() const { return path_; }
    // Where an unreadable file was moved, when that happened at load.
    std::optional<std::filesystem::path> setAsidePath() const;

private:
    void load();
    bool saveLocked() const;

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::optional<std::filesystem::path> setAside_;
};

} // namespace kv::platform
