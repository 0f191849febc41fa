#pragma once
// The application's levelled log. Callers hand it whole messages; by default they go nowhere, so a
// call has no visible effect. For development, KEVOLTA_APP_LOG names where lines go ("-" for
// standard error, else a file that lines are appended to): one line per call, the items' textual
// forms joined by single blanks, debug lines only while the setting "showDebug" is true and warning
// lines only while "showWarning" is. Never pass a key or token; each line is redacted anyway.
//
// Any thread may call it. A test sees the lines through ScopedLoggerCapture.

#include <charconv>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::app {

enum class LogLevel { debug, info, warning, error };

std::string_view logLevelName(LogLevel level);

namespace logger_detail {

template <typename T> void appendItem(std::string& line, const T& item) {
    if (!line.empty())
        line += ' ';
    if constexpr (std::is_same_v<T, bool>)
        line += item ? "true" : "false";
    else if constexpr (std::is_floating_point_v<T>) {
        char buffer[32];
        line.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, item).ptr);
    } else if constexpr (std::is_arithmetic_v<T>)
        line += std::to_string(item);
    else if constexpr (std::is_convertible_v<const T&, std::string_view>)
        line += std::string_view(item);
    else {
        std::ostringstream out;
        out << item;
        line += out.str();
    }
}

bool wanted(LogLevel level);
void write(LogLevel level, std::string line);

template <typename... Items> void log(LogLevel level, const Items&... items) {
    if (!wanted(level))
        return;
    std::string line;
    (appendItem(line, items), ...);
    write(level, std::move(line));
}

} // namespace logger_detail

class Logger {
public:
    Logger() = delete;

    template <typename... Items> static void debug(const Items&... items) {
        logger_detail::log(LogLevel::debug, items...);
    }
    template <typename... Items> static void info(const Items&... items) {
        logger_detail::log(LogLevel::info, items...);
    }
    template <typename... Items> static void warn(const Items&... items) {
        logger_detail::log(LogLevel::warning, items...);
    }
    template <typename... Items> static void error(const Items&... items) {
        logger_detail::log(LogLevel::error, items...);
    }
};

struct LoggedLine {
    LogLevel level;
    std::string text;
    bool operator==(const LoggedLine&) const = default;
};

// Records every line of every level (ungated) while alive, besides the development destination.
// Captures nest; the innermost one receives the lines.
class ScopedLoggerCapture {
public:
    ScopedLoggerCapture();
    ~ScopedLoggerCapture();
    ScopedLoggerCapture(const ScopedLoggerCapture&) = delete;
    ScopedLoggerCapture& operator=(const ScopedLoggerCapture&) = delete;

    std::vector<LoggedLine> lines() const;
    // The texts of the lines of one level, in order.
    std::vector<std::string> texts(LogLevel level) const;
    bool contains(std::string_view needle) const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<State> previous_;
};

} // namespace kv::app
