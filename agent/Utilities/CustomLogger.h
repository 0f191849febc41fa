#pragma once
// The library's logger: one line per message, "[" file ":" line "]DEBUG: " message, sent to the
// system log (GLib structured logging) and, when the logger has a file, appended to that file.

#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>

namespace kv::agent {

// An append-only text file. A file that cannot be opened leaves the stream without a handle, and
// every write is then dropped. Each write is one write(2) on an O_APPEND descriptor, so lines from
// several threads never interleave within a line.
class FileOutputStream {
public:
    explicit FileOutputStream(const std::filesystem::path& url);
    ~FileOutputStream();
    FileOutputStream(const FileOutputStream&) = delete;
    FileOutputStream& operator=(const FileOutputStream&) = delete;

    bool hasHandle() const { return fd_ >= 0; }
    // Writes the UTF-8 bytes of text, adding no line end. Text that is not valid UTF-8 is dropped.
    void write(std::string_view text);

private:
    int fd_ = -1;
};

enum class LogLevel { debug, critical };

class CustomLogger {
public:
    CustomLogger(std::string subsystem, std::string category,
                 std::optional<std::filesystem::path> fileURL = std::nullopt);

    void debug(std::string_view message, std::source_location where = std::source_location::current());
    void critical(std::string_view message, std::source_location where = std::source_location::current());

    // The line as logged: "[" + last path component of file + ":" + line + "]DEBUG: " + message.
    static std::string formatLine(std::string_view file, unsigned line, LogLevel level,
                                  std::string_view message);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    void emit(LogLevel level, std::string_view message, const std::source_location& where);

    std::string subsystem_;
    std::string category_;
    std::unique_ptr<FileOutputStream> fileOutputStream_;
};

// The process-wide logger ("com.kevolta.ActionSpace", category "system", no file).
CustomLogger& actionSpaceLogger();

// The switched-off debug printer: arguments are formatted and the text is discarded.
template <class... Args> void debugLog(const Args&... args) {
    if constexpr (sizeof...(Args) > 0) {
        std::ostringstream out;
        bool first = true;
        ((out << (first ? "" : " ") << args, first = false), ...);
        (void)out;
    }
}

} // namespace kv::agent
