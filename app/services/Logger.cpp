/*
 * Delivers each log line to two independent places: the innermost live capture and a destination
 * named by the environment. wanted() lets a call skip building its text when neither exists;
 * write() then redacts the line once, stores it in the capture whatever its level, and prints it
 * only if the level's switch is open. One mutex guards the pointer to the current capture, while
 * each capture's lines and the output stream have mutexes of their own.
 */
#include "app/services/Logger.h"

#include "app/services/LogLevelShown.h"
#include "llm/Redaction.h"
#include "platform/settings/Settings.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>

namespace kv::app {

bool logLevelShown(LogLevel level, const platform::Settings& settings) {
    switch (level) {
    case LogLevel::debug:
        return settings.boolean("showDebug").value_or(false);
    case LogLevel::warning:
        // Older settings files name the warning switch "showWarn".
        if (auto shown = settings.boolean("showWarning"))
            return *shown;
        return settings.boolean("showWarn").value_or(false);
    case LogLevel::info:
    case LogLevel::error:
        return true;
    }
    // Only a value outside the enumerators gets here, and it counts as shown.
    return true;
}

std::string_view logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::info:
        return "info";
    case LogLevel::warning:
        return "warning";
    case LogLevel::error:
        return "error";
    }
    return "info";
}

// Held by shared pointer, so a thread inside write() can finish its append even if the capture
// object is destroyed meanwhile.
struct ScopedLoggerCapture::State {
    mutable std::mutex mutex;
    std::vector<LoggedLine> lines;
};

namespace {

// The development destination, read once from the environment.
struct DevelopmentSink {
    std::mutex mutex;
    std::optional<std::ofstream> file;
    bool toStandardError = false;

    DevelopmentSink() {
        const char* target = std::getenv("KEVOLTA_APP_LOG");
        if (!target || !*target)
            return;
        if (std::string_view(target) == "-")
            toStandardError = true;
        else
            file.emplace(target, std::ios::app);
    }
    // A file that could not be opened counts as no destination.
    bool enabled() const { return toStandardError || (file && file->is_open()); }

    void write(LogLevel level, std::string_view line) {
        std::scoped_lock lock(mutex);
        // Needs enabled() to be true: otherwise there may be no file to dereference.
        std::ostream& out = toStandardError ? std::cerr : *file;
        out << '[' << logLevelName(level) << "] " << line << '\n';
        out.flush();
    }
};

DevelopmentSink& developmentSink() {
    // Built on first use, so later changes to the environment variable have no effect.
    static DevelopmentSink sink;
    return sink;
}

std::mutex captureMutex;
std::shared_ptr<ScopedLoggerCapture::State> activeCapture;

std::shared_ptr<ScopedLoggerCapture::State> currentCapture() {
    std::scoped_lock lock(captureMutex);
    return activeCapture;
}

bool gateOpen(LogLevel level) {
    return logLevelShown(level, platform::Settings::shared());
}

} // namespace

namespace logger_detail {

// The level is ignored because captures record ungated; the switches are consulted in write().
bool wanted(LogLevel) {
    return currentCapture() || developmentSink().enabled();
}

void write(LogLevel level, std::string rawLine) {
    const std::string line = llm::redacted(rawLine);
    if (auto capture = currentCapture()) {
        std::scoped_lock lock(capture->mutex);
        capture->lines.push_back({level, line});
    }
    if (developmentSink().enabled() && gateOpen(level))
        developmentSink().write(level, line);
}

} // namespace logger_detail

ScopedLoggerCapture::ScopedLoggerCapture() : state_(std::make_shared<State>()) {
    std::scoped_lock lock(captureMutex);
    // Remembers the capture that was active, which the destructor puts back; nested captures must
    // therefore end in reverse order of their creation.
    previous_ = std::exchange(activeCapture, state_);
}

ScopedLoggerCapture::~ScopedLoggerCapture() {
    std::scoped_lock lock(captureMutex);
    activeCapture = previous_;
}

std::vector<LoggedLine> ScopedLoggerCapture::lines() const {
    std::scoped_lock lock(state_->mutex);
    return state_->lines;
}

std::vector<std::string> ScopedLoggerCapture::texts(LogLevel level) const {
    std::vector<std::string> result;
    for (const auto& line : lines())
        if (line.level == level)
            result.push_back(line.text);
    return result;
}

bool ScopedLoggerCapture::contains(std::string_view needle) const {
    for (const auto& line : lines())
        if (line.text.find(needle) != std::string::npos)
            return true;
    return false;
}

} // namespace kv::app
