/*
 * Passes each line through redaction and then to the installed sink, or without one to the system
 * log or standard output. The sink is one process-wide value behind one mutex. Scope objects swap
 * their own in and put the previous one back when they end.
 */
#include "llm/Log.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace kv::llm {
namespace {
std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}
LogSink& currentSink() {
    static LogSink sink;
    return sink;
}
} // namespace

void logLine(LogChannel channel, std::string_view rawText) {
    const std::string safe = redacted(rawText);
    const std::string_view text = safe;
    LogSink sink;
    {
        std::lock_guard lock(sinkMutex());
        // Copied so that the sink runs outside the lock; one that logs a line itself would
        // otherwise block on sinkMutex().
        sink = currentSink();
    }
    if (sink) {
        sink(channel, text);
        return;
    }
    if (channel == LogChannel::systemLog) {
        g_log_structured("kevolta-llm", G_LOG_LEVEL_MESSAGE, "MESSAGE", "%.*s", static_cast<int>(text.size()),
                         text.data());
        return;
    }
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

ScopedLogSink::ScopedLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    previous_ = std::exchange(currentSink(), std::move(sink));
}

ScopedLogSink::~ScopedLogSink() {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(previous_);
}

struct ScopedLogCapture::State {
    mutable std::mutex mutex;
    std::string text;
};

// The sink holds its own share of the state, so a copy still running in logLine() on another
// thread stays valid after the capture is gone.
ScopedLogCapture::ScopedLogCapture()
    : state_(std::make_shared<State>()), sink_([state = state_](LogChannel, std::string_view line) {
          std::lock_guard lock(state->mutex);
          state->text.append(line);
          state->text.push_back('\n');
      }) {}

ScopedLogCapture::~ScopedLogCapture() = default;

std::string ScopedLogCapture::text() const {
    std::lock_guard lock(state_->mutex);
    return state_->text;
}

bool ScopedLogCapture::contains(std::string_view needle) const {
    return text().find(needle) != std::string::npos;
}

} // namespace kv::llm
