#include "platform/settings/Settings.h"

#include "platform/core/BoundedJson.h"
#include "platform/core/MainActor.h"
#include "platform/core/SetAside.h"
#include "platform/core/WorkQueue.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kv::platform {
namespace fs = std::filesystem;

namespace {

std::optional<struct stat> statOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return st;
}

// Holds an advisory lock on the lock file beside the store for as long as it lives; a store whose
// lock file cannot be opened works unlocked (as a single process would).
class FileLock {
public:
    explicit FileLock(const fs::path& store) {
        fs::path lockPath = store;
        lockPath += ".lock";
        std::error_code ec;
        fs::create_directories(store.parent_path(), ec);
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// Strings with invalid UTF-8 get U+FFFD in place of the bad bytes, keys and nested values included.
nlohmann::json validUtf8(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (g_utf8_validate(text.data(), gssize(text.size()), nullptr))
            return value;
        char* repaired = g_utf8_make_valid(text.data(), gssize(text.size()));
        nlohmann::json out = std::string(repaired);
        g_free(repaired);
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value)
            out.push_back(validUtf8(item));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, item] : value.items())
            out[validUtf8(key).get<std::string>()] = validUtf8(item);
        return out;
    }
    return value;
}

void applyChanges(nlohmann::json& values,
                  const std::map<std::string, std::optional<nlohmann::json>, std::less<>>& changes) {
    for (const auto& [key, value] : changes) {
        if (value)
            values[key] = *value;
        else
            values.erase(key);
    }
}

enum class FileState { absent, object, unreadable };

struct FileRead {
    FileState state = FileState::absent;
    nlohmann::json values = nlohmann::json::object();
    // Why an unreadable file is.
    std::string problem;
};

FileRead readStore(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Read as any outside text is: a value nested without end would make every later save, copy and
    // comparison of the values recurse until the stack ran out, at each start.
    auto parsed = parseBoundedJson(buffer.str());
    if (parsed && parsed->is_object())
        return {FileState::object, std::move(*parsed), {}};
    // Not the parser's own message: it may quote the file, which can hold secrets.
    std::string problem = "not JSON";
    if (parsed)
        problem = "not a JSON object";
    else if (parsed.error().find("nested deeper") != std::string::npos)
        problem = "nested too deep";
    return {FileState::unreadable, nlohmann::json::object(), std::move(problem)};
}

// Moves an unreadable file aside for the user; the new name, when the move worked.
std::optional<fs::path> setAside(const fs::path& path, const std::string& problem) {
    auto aside = setFileAside(path, "unreadable");
    std::fprintf(stderr, "settings: %s could not be read (%s); %s\n", path.c_str(), problem.c_str(),
                 aside ? ("moved to " + aside->string()).c_str() : aside.error().c_str());
    if (!aside)
        return std::nullopt;
    return *aside;
}

// Writes text to a temporary file beside path, then renames it over path: a reader (or a writer
// killed half-way) sees the old file or the new one, never a part.
bool writeAtomically(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        fs::rename(temp, path, ec);
    if (!ok || ec) {
        fs::remove(temp, ec);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    if (int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace

struct Settings::Observation::Entry {
    std::string key;
    Observer observer;
    std::atomic<bool> active{true};
    std::weak_ptr<Settings::Observers> registry;
};

struct Settings::Observers {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observation::Entry>> entries; // guarded by mutex

    bool empty() {
        std::lock_guard lock(mutex);
        return entries.empty();
    }

    // Queues the calls of the key's observers on the main context.
    void announce(std::string_view key, std::optional<nlohmann::json> value) {
        std::vector<std::shared_ptr<Observation::Entry>> matching;
        {
            std::lock_guard lock(mutex);
            for (const auto& entry : entries)
                if (entry->key == key)
                    matching.push_back(entry);
        }
        if (matching.empty())
            return;
        MainActor::post([matching = std::move(matching), value = std::move(value)] {
            for (const auto& entry : matching)
                if (entry->active.load())
                    entry->observer(value);
        });
    }
};

Settings::Observation& Settings::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

Settings::Observation::~Observation() {
    reset();
}

void Settings::Observation::reset() {
    if (!entry_)
        return;
    entry_->active = false;
    if (auto registry = entry_->registry.lock()) {
        std::lock_guard lock(registry->mutex);
        std::erase(registry->entries, entry_);
    }
    entry_.reset();
}

// A 64-bit count of the saves made to the store by every process, kept in the lock file and mapped
// shared: each save adds one under the file lock, and a reader compares it with the count it last
// saw. Without the mapping (an unusual file system) the count reads as changed on every read, so
// every read looks at the file as before.
class Settings::SaveCounter {
public:
    explicit SaveCounter(const fs::path& store) {
        fs::path lockPath = store;
        lockPath += ".lock";
        std::error_code ec;
        fs::create_directories(store.parent_path(), ec);
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        struct stat st {};
        // Only ever grown, never cut: another process may have its count there already.
        if (::fstat(fd, &st) == 0 &&
            (st.st_size >= off_t(sizeof(std::uint64_t)) || ::ftruncate(fd, sizeof(std::uint64_t)) == 0)) {
            void* map = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED)
                count_ = static_cast<std::atomic<std::uint64_t>*>(map);
        }
        ::close(fd); // the mapping stays
    }
    ~SaveCounter() {
        if (count_)
            ::munmap(count_, sizeof(std::uint64_t));
    }
    SaveCounter(const SaveCounter&) = delete;
    SaveCounter& operator=(const SaveCounter&) = delete;

    // Without a mapping, a value no reader has seen.
    std::uint64_t current() const { return count_ ? count_->load(std::memory_order_acquire) : ++unmapped_; }
    // Called under the file lock after a save; the count after it.
    std::uint64_t add() { return count_ ? count_->fetch_add(1, std::memory_order_acq_rel) + 1 : ++unmapped_; }

private:
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    std::atomic<std::uint64_t>* count_ = nullptr;
    mutable std::atomic<std::uint64_t> unmapped_{0};
};

bool Settings::FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

Settings::Settings(fs::path path, Options options)
    : path_(std::move(path)), options_(options), observers_(std::make_shared<Observers>()),
      saveCounter_(std::make_unique<SaveCounter>(path_)),
      saver_(std::make_unique<WorkQueue>(WorkQueue::Options{.name = "kv-settings"})) {
    std::lock_guard lock(mutex_);
    const FileLock fileLock(path_);
    seenSaves_ = saveCounter_->current();
    lastStat_ = std::chrono::steady_clock::now();
    loadLocked();
}

Settings::~Settings() {
    saver_.reset(); // a queued save sees its token cancelled and leaves the work to flush()
    flush();
}

Settings& Settings::shared() {
    static Settings settings(defaultPath());
    return settings;
}

fs::path Settings::defaultPath() {
    if (const char* file = std::getenv("KV_SETTINGS_FILE"); file && *file)
        return file;
    return fs::path(g_get_user_config_dir()) / "kevolta" / "settings.json";
}

// Reads the file as it is now, with this store's unsaved changes on top.
void Settings::loadLocked() const {
    const auto st = statOf(path_);
    stamp_.reset();
    if (!st) {
        values_ = nlohmann::json::object();
        return;
    }
    FileRead read = readStore(path_);
    if (read.state == FileState::unreadable) {
        if (auto aside = setAside(path_, read.problem))
            setAside_ = aside;
    } else if (read.state == FileState::object) {
        stamp_ = FileStamp{st->st_dev, st->st_ino, st->st_size, st->st_mtim};
    }
    applyChanges(read.values, inFlight_);
    applyChanges(read.values, pending_);
    values_ = std::move(read.values);
}

// Reloads when another process saved the file since this one last read or wrote it.
void Settings::refreshLocked() const {
    const std::uint64_t saves = saveCounter_->current();
    const auto now = std::chrono::steady_clock::now();
    if (saves == seenSaves_ && now - lastStat_ < options_.foreignChangeCheck)
        return; // no store has saved since, and the file was looked at a moment ago
    seenSaves_ = saves;
    lastStat_ = now;
    const auto st = statOf(path_);
    if (!st)
        return; // removed or not yet written: the values in memory stay
    if (stamp_ && *stamp_ == FileStamp{st->st_dev, st->st_ino, st->st_size, st->st_mtim})
        return;
    if (observers_->empty()) {
        loadLocked();
        return;
    }
    const nlohmann::json before = values_;
    loadLocked();
    announceDifferences(before, values_);
}

void Settings::announceDifferences(const nlohmann::json& before, const nlohmann::json& after) const {
    for (const auto& [key, value] : after.items()) {
        auto old = before.find(key);
        if (old == before.end() || *old != value)
            observers_->announce(key, value);
    }
    for (const auto& [key, value] : before.items())
        if (!after.contains(key))
            observers_->announce(key, std::nullopt);
}

std::optional<nlohmann::json> Settings::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    refreshLocked();
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return *it;
}

std::optional<std::string> Settings::string(std::string_view key) const {
    auto v = value(key);
    return v && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}

std::optional<bool> Settings::boolean(std::string_view key) const {
    auto v = value(key);
    return v && v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
}

std::optional<int64_t> Settings::integer(std::string_view key) const {
    auto v = value(key);
    if (!v || !v->is_number_integer())
        return std::nullopt;
    if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    return v->get<int64_t>();
}

std::optional<double> Settings::number(std::string_view key) const {
    auto v = value(key);
    return v && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
}

bool Settings::set(std::string_view key, nlohmann::json value) {
    return change(key, validUtf8(value));
}

bool Settings::remove(std::string_view key) {
    return change(key, std::nullopt);
}

// Every change is queued for the save, even one equal to the value in memory: another process
// may have saved a different value since, and this change is the newer one.
bool Settings::change(std::string_view key, std::optional<nlohmann::json> value) {
    const std::string name = validUtf8(nlohmann::json(std::string(key))).get<std::string>();
    bool changed = false;
    bool ok = true;
    {
        std::lock_guard lock(mutex_);
        auto it = values_.find(name);
        if (value) {
            changed = it == values_.end() || *it != *value;
            values_[name] = *value;
        } else if (it != values_.end()) {
            changed = true;
            values_.erase(it);
        }
        pending_[name] = value;
        ok = lastSaveOk_;
        if (!saveQueued_) {
            saveQueued_ = true;
            scheduleSave();
        }
    }
    if (changed)
        observers_->announce(name, std::move(value));
    return ok;
}

void Settings::scheduleSave() {
    if (!saver_)
        return; // being destroyed: the destructor flushes
    saver_->post([this, delay = options_.saveDelay](const CancellationToken& token) {
        if (delay.count() > 0 && !token.waitFor(delay))
            return;
        if (!token.isCancelled())
            save();
    });
}

bool Settings::flush() {
    return save();
}

// Applies this store's changes to the file as another process may have left it, under the file
// lock, and writes the result.
bool Settings::save() {
    std::lock_guard saving(saveMutex_);
    nlohmann::json memory;
    {
        std::lock_guard lock(mutex_);
        saveQueued_ = false;
        if (pending_.empty())
            return lastSaveOk_;
        inFlight_ = std::move(pending_);
        pending_.clear();
        memory = values_;
    }
    const FileLock fileLock(path_);
    FileRead read = readStore(path_);
    std::optional<fs::path> aside;
    if (read.state == FileState::unreadable)
        aside = setAside(path_, read.problem);
    // A file that is gone (not yet written, or removed) is rebuilt from memory.
    nlohmann::json merged = read.state == FileState::absent ? std::move(memory) : std::move(read.values);
    applyChanges(merged, inFlight_);
    const bool ok =
        writeAtomically(path_, merged.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    std::uint64_t counted = 0;
    if (ok) {
        saves_.fetch_add(1);
        counted = saveCounter_->add();
    }

    std::lock_guard lock(mutex_);
    if (aside)
        setAside_ = aside;
    lastSaveOk_ = ok;
    if (!ok) {
        // Kept for the next save, unless a newer change to the same key came meanwhile.
        for (auto& [key, value] : inFlight_)
            pending_.try_emplace(key, std::move(value));
        inFlight_.clear();
        return false;
    }
    inFlight_.clear();
    const auto st = statOf(path_);
    if (st)
        stamp_ = FileStamp{st->st_dev, st->st_ino, st->st_size, st->st_mtim};
    // Counts of other stores' saves since the last read are covered too: their files were merged.
    seenSaves_ = counted;
    const nlohmann::json before = std::move(values_);
    applyChanges(merged, pending_);
    values_ = std::move(merged);
    if (!observers_->empty())
        announceDifferences(before, values_);
    return true;
}

Settings::Observation Settings::observe(std::string key, Observer observer) {
    auto entry = std::make_shared<Observation::Entry>();
    entry->key = std::move(key);
    entry->observer = std::move(observer);
    entry->registry = observers_;
    {
        std::lock_guard lock(observers_->mutex);
        observers_->entries.push_back(entry);
    }
    return Observation(std::move(entry));
}

std::optional<fs::path> Settings::setAsidePath() const {
    std::lock_guard lock(mutex_);
    return setAside_;
}

} // namespace kv::platform
