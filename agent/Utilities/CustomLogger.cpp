#include "agent/Utilities/CustomLogger.h"

#include "platform/core/Utf8.h"

#include <glib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace kv::agent {

namespace {

void writeAll(int fd, std::string_view bytes) {
    // One write call per line; a short write on a regular file only happens on a full disk, where
    // the rest of the line is lost, as with any unbuffered log.
    ssize_t n;
    do {
        n = ::write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
}

} // namespace

FileOutputStream::FileOutputStream(const std::filesystem::path& url) {
    // Created when missing, never truncated; every write lands at the end.
    fd_ = ::open(url.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

FileOutputStream::~FileOutputStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

void FileOutputStream::write(std::string_view text) {
    if (fd_ < 0 || !platform::utf8::isValid(text))
        return;
    writeAll(fd_, text);
}

CustomLogger::CustomLogger(std::string subsystem, std::string category,
                           std::optional<std::filesystem::path> fileURL)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {
    if (fileURL)
        fileOutputStream_ = std::make_unique<FileOutputStream>(*fileURL);
}

std::string CustomLogger::formatLine(std::string_view file, unsigned line, LogLevel level,
                                     std::string_view message) {
    std::string name = std::filesystem::path(file).filename().string();
    std::string out = "[" + name + ":" + std::to_string(line);
    out += level == LogLevel::debug ? "]DEBUG: " : "]CRITICAL: ";
    out += message;
    return out;
}

void CustomLogger::debug(std::string_view message, std::source_location where) {
    emit(LogLevel::debug, message, where);
}

void CustomLogger::critical(std::string_view message, std::source_location where) {
    emit(LogLevel::critical, message, where);
}

void CustomLogger::emit(LogLevel level, std::string_view message, const std::source_location& where) {
    const std::string line = formatLine(where.file_name(), where.line(), level, message);
    // Debug lines go out at the default (message) level, critical ones as warnings: GLib's
    // "critical" level is taken by many test harnesses as a fatal programming error.
    const GLogLevelFlags glevel = level == LogLevel::debug ? G_LOG_LEVEL_MESSAGE : G_LOG_LEVEL_WARNING;
    const GLogField fields[] = {
        {"GLIB_DOMAIN", subsystem_.c_str(), -1},
        {"MESSAGE", line.c_str(), -1},
        {"KV_CATEGORY", category_.c_str(), -1},
        {"PRIORITY", level == LogLevel::debug ? "5" : "2", -1},
    };
    g_log_structured_array(glevel, fields, G_N_ELEMENTS(fields));

    if (fileOutputStream_ && fileOutputStream_->hasHandle())
        fileOutputStream_->write(line + "\n");
}

CustomLogger& actionSpaceLogger() {
    static CustomLogger logger("com.kevolta.ActionSpace", "system");
    return logger;
}

} // namespace kv::agent
