#include "platform/settings/Settings.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/file.h>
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

// A name beside the store that no earlier set-aside file took.
fs::path setAsideName(const fs::path& store) {
    const auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    fs::path base = store;
    base += ".unreadable-" + std::to_string(stamp);
    fs::path candidate = base;
    for (int n = 2; fs::exists(candidate); ++n) {
        candidate = base;
        candidate += "-" + std::to_string(n);
    }
    return candidate;
}

} // namespace

bool Settings::FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

Settings::Settings(fs::path path) : path_(std::move(path)) {
    std::lock_guard lock(mutex_);
    const FileLock fileLock(path_);
    loadLocked();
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

// Reads the file as it is now; the caller holds the file lock when it goes on to change it.
void Settings::loadLocked() const {
    const auto st = statOf(path_);
    stamp_.reset();
    if (!st) {
        values_ = nlohmann::json::object();
        return;
    }
    std::ifstream in(path_, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto parsed = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        stamp_ = FileStamp{st->st_dev, st->st_ino, st->st_size, st->st_mtim};
        return;
    }
    // Keep the unreadable file for the user; start empty.
    const fs::path aside = setAsideName(path_);
    std::error_code ec;
    fs::rename(path_, aside, ec);
    if (!ec)
        setAside_ = aside;
    values_ = nlohmann::json::object();
    std::fprintf(stderr, "settings: %s could not be read as JSON; moved to %s\n", path_.c_str(),
                 ec ? "(nowhere: rename failed)" : aside.c_str());
}

// Reloads when another process saved the file since this one last read or wrote it.
void Settings::refreshLocked() const {
    const auto st = statOf(path_);
    if (!st)
        return; // removed or not yet written: the values in memory stay
    if (stamp_ && *stamp_ == FileStamp{st->st_dev, st->st_ino, st->st_size, st->st_mtim})
        return;
    loadLocked();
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
    std::lock_guard lock(mutex_);
    return changeLocked(key, validUtf8(value));
}

bool Settings::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    return changeLocked(key, std::nullopt);
}

// Applies this one change to the file as another process may have left it, under the file lock.
bool Settings::changeLocked(std::string_view key, const std::optional<nlohmann::json>& value) {
    const FileLock fileLock(path_);
    refreshLocked();
    const std::string name = validUtf8(nlohmann::json(std::string(key))).get<std::string>();
    if (value)
        values_[name] = *value;
    else
        values_.erase(name);
    return saveLocked();
}

std::optional<fs::path> Settings::setAsidePath() const {
    std::lock_guard lock(mutex_);
    return setAside_;
}

bool Settings::saveLocked() const {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    fs::path temp = path_;
    temp += ".tmp-" + std::to_string(::getpid());
    const std::string text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        fs::rename(temp, path_, ec);
    if (!ok || ec) {
        fs::remove(temp, ec);
        return false;
    }
    if (const auto st = statOf(path_))
        stamp_ = FileStamp{st->st_dev, st->st_ino, st->st_size, st->st_mtim};
    return true;
}

} // namespace kv::platform
