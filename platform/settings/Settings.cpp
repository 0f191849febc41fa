#include "platform/settings/Settings.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kv::platform {
namespace fs = std::filesystem;

Settings::Settings(fs::path path) : path_(std::move(path)) {
    load();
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

void Settings::load() {
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto parsed = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Keep the unreadable file for the user; start empty.
    auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    fs::path aside = path_;
    aside += ".unreadable-" + std::to_string(stamp);
    std::error_code ec;
    fs::rename(path_, aside, ec);
    if (!ec)
        setAside_ = aside;
    std::fprintf(stderr, "settings: %s could not be read as JSON; moved to %s\n", path_.c_str(),
                 ec ? "(nowhere: rename failed)" : aside.c_str());
}

std::optional<nlohmann::json> Settings::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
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
    return v && v->is_number_integer() ? std::optional(v->get<int64_t>()) : std::nullopt;
}

std::optional<double> Settings::number(std::string_view key) const {
    auto v = value(key);
    return v && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
}

bool Settings::set(std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[std::string(key)] = std::move(value);
    return saveLocked();
}

bool Settings::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    values_.erase(std::string(key));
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
    const std::string text = values_.dump(2);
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
    return true;
}

} // namespace kv::platform
