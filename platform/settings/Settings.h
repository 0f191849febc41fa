#pragma once
// The user-defaults store: one flat JSON object in a file under the XDG config folder, held in
// memory. A change takes effect in memory at once and is saved off the caller's thread: changes
// made within `saveDelay` of each other go out in one atomic save (write a temporary file, fsync,
// rename, fsync the folder), so a burst of changes costs one write. Destroying the store (the
// shared one at process exit) or calling flush() saves what is still pending.
//
// Several processes may share the file: a save is made under an advisory lock on a lock file
// beside it, on the file as it is then, applying only this store's own changes (so another
// process's changes are kept), and a read picks up what another process saved since. Stores count
// their saves in a counter mapped from the lock file, so a read learns of another store's save
// without a system call; a change made to the file by other means is noticed within
// `foreignChangeCheck`. A file that
// fails to parse is moved aside under a name of its own (never overwritten) and the store starts
// empty. A writer killed before its rename leaves the previous file whole.
//
// Observers of a key are called on the GLib main context (MainActor::post) with the key's new value
// after it changed, by this store or by another process's save that this store picked up.
//
// Reading and writing are safe from any thread.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace kv::platform {

class WorkQueue;

class Settings {
public:
    struct Options {
        // How long a change waits for more before the save; at most one save per delay.
        std::chrono::milliseconds saveDelay{200};
        // How often a read looks at the file itself for changes that bypassed the save counter
        // (a hand edit, another program).
        std::chrono::milliseconds foreignChangeCheck{100};
    };
    using Observer = std::function<void(const std::optional<nlohmann::json>&)>;

    // Keeps an observer registered while it lives. Reset or destroy it on the main thread: a call
    // already under way there then finishes, and none follows.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&&) noexcept = default;
        Observation& operator=(Observation&&) noexcept;
        ~Observation();
        void reset();

        struct Entry;

    private:
        friend class Settings;
        explicit Observation(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    // Opens (or creates on first save) the store at path.
    explicit Settings(std::filesystem::path path) : Settings(std::move(path), Options{}) {}
    Settings(std::filesystem::path path, Options options);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // The process-wide store: $XDG_CONFIG_HOME/kevolta/settings.json (KV_SETTINGS_FILE overrides).
    static Settings& shared();
    static std::filesystem::path defaultPath();

    std::optional<nlohmann::json> value(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    // Absent for a stored number outside the 64-bit signed range (never wrapped).
    std::optional<int64_t> integer(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;

    // Stores the value and queues its save. False when the last save failed (the value stays in
    // memory and goes out with the next save). Text that is not UTF-8 is stored with U+FFFD in
    // place of the invalid bytes.
    bool set(std::string_view key, nlohmann::json value);
    bool remove(std::string_view key);
    // Saves the pending changes now, on this thread; false when the file could not be written.
    bool flush();

    [[nodiscard]] Observation observe(std::string key, Observer observer);

    const std::filesystem::path& path() const { return path_; }
    // Where an unreadable file was moved, when that happened.
    std::optional<std::filesystem::path> setAsidePath() const;
    // How many times this store has written its file.
    std::size_t saveCount() const { return saves_.load(); }

    struct Observers; // shared with queued deliveries, which may outlive the store
    class SaveCounter;

private:
    // The file's identity when last read or written, to tell whether another process saved since.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        bool operator==(const FileStamp& other) const;
    };
    // Key → new value, or absent for a removal.
    using Changes = std::map<std::string, std::optional<nlohmann::json>, std::less<>>;

    void refreshLocked() const;
    void loadLocked() const;
    bool change(std::string_view key, std::optional<nlohmann::json> value);
    bool save();
    void scheduleSave();
    void announceDifferences(const nlohmann::json& before, const nlohmann::json& after) const;

    std::filesystem::path path_;
    Options options_;
    mutable std::mutex mutex_;
    mutable nlohmann::json values_ = nlohmann::json::object(); // guarded by mutex_
    mutable std::optional<FileStamp> stamp_;                   // guarded by mutex_
    mutable std::uint64_t seenSaves_ = 0;                      // guarded by mutex_
    mutable std::chrono::steady_clock::time_point lastStat_;   // guarded by mutex_
    mutable std::optional<std::filesystem::path> setAside_;    // guarded by mutex_
    Changes pending_;                                          // not yet saved; guarded by mutex_
    Changes inFlight_;                                         // being saved; guarded by mutex_
    bool saveQueued_ = false;                                  // guarded by mutex_
    bool lastSaveOk_ = true;                                   // guarded by mutex_
    std::mutex saveMutex_;                                     // one save at a time
    std::atomic<std::size_t> saves_{0};
    std::shared_ptr<Observers> observers_;
    std::unique_ptr<SaveCounter> saveCounter_;
    std::unique_ptr<WorkQueue> saver_;
};

} // namespace kv::platform
