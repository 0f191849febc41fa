#pragma once
// The user-defaults store: one flat JSON object in a file under the XDG config folder, held in memory
// and saved atomically (write to a temporary file, fsync, then rename) after every change. Several
// processes may share the file: a change is made under an advisory lock on a lock file beside it,
// on the file as it is then (so another process's changes are kept), and a read picks up what
// another process saved since. A file that fails to parse is moved aside under a name of its own
// (never overwritten) and the store starts empty.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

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
    // Absent for a stored number outside the 64-bit signed range (never wrapped).
    std::optional<int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;

    // Stores and saves; false when the file could not be written (the value stays in memory). Text
    // that is not UTF-8 is stored with U+FFFD in place of the invalid bytes.
    bool set(std::string_view key, nlohmann::json value);
    bool remove(std::string_view key);

    const std::filesystem::path& path() const { return path_; }
    // Where an unreadable file was moved, when that happened at load.
    std::optional<std::filesystem::path> setAsidePath() const;

private:
    // The file's identity when last read or written, to tell whether another process saved since.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        bool operator==(const FileStamp& other) const;
    };

    void refreshLocked() const;
    void loadLocked() const;
    bool changeLocked(std::string_view key, const std::optional<nlohmann::json>& value);
    bool saveLocked() const;

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    mutable nlohmann::json values_ = nlohmann::json::object();
    mutable std::optional<FileStamp> stamp_;
    mutable std::optional<std::filesystem::path> setAside_;
};

} // namespace kv::platform
