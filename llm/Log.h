#pragma once
// Where the language-model module's own lines go: plain printed lines (standard output) and the
// system log. Callers never pass keys or tokens here.
//
// This stays one process-wide facade: its destinations belong to the process, not to any object, and
// the lines come from free functions throughout llm and agent that have no owner to hand a logger
// to. A test or benchmark redirects lines only for the length of a scope (ScopedLogSink,
// ScopedLogCapture); nothing can redirect them and leave them so.

#include "llm/Redaction.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::llm {

enum class LogChannel { standardOutput, systemLog };

using LogSink = std::function<void(LogChannel, std::string_view)>;

// Writes one line (a line break is added).
void logLine(LogChannel channel, std::string_view text);
inline void printLine(std::string_view text) {
    logLine(LogChannel::standardOutput, text);
}
inline void systemLog(std::string_view text) {
    logLine(LogChannel::systemLog, text);
}

// Sends every line to sink while alive, then restores the destination of before. Scopes nest and end
// in the reverse order of their start.
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink sink);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink previous_;
};

// Captures every line while alive; restores the previous sink at the end of scope.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    // All lines so far, each followed by a line break.
    std::string text() const;
    bool contains(std::string_view needle) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    ScopedLogSink sink_;
};

} // namespace kv::llm
