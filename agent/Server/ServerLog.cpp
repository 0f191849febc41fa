/*
 * Sends each log line, once scrubbed, either to the sink in force or to the destination of its
 * kind. The sink is one process-wide slot behind a mutex; a scoped sink swaps itself in and puts
 * the former one back at its end. A capture is such a sink that stores lines in memory.
 */
#include "agent/Server/ServerLog.h"

#include "agent/Utilities/CustomLogger.h"
#include "llm/Log.h"

#include <mutex>
#include <utility>
#include <vector>

namespace kv::agent {
namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

ServerLogSink& currentSink() {
    static ServerLogSink sink;
    return sink;
}

} // namespace

void serverLog(ServerLogKind kind, std::string_view text) {
    // Scrubbed before the choice of destination, so a sink or capture also sees only the redacted
    // text.
    const std::string safe = llm::redacted(text);
    ServerLogSink sink;
    {
        std::lock_guard lock(sinkMutex());
        // Copied under the lock and called after it is released: a sink that logs or opens a scope
        // itself would otherwise lock the same non-recursive mutex twice.
        sink = currentSink();
    }
    if (sink) {
        sink(kind, safe);
        return;
    }
    switch (kind) {
    case ServerLogKind::print:
        llm::printLine(safe);
        break;
    case ServerLogKind::debug:
        actionSpaceLogger().debug(safe);
        break;
    case ServerLogKind::critical:
        actionSpaceLogger().critical(safe);
        break;
    case ServerLogKind::debugLog:
        debugLog(safe);
        break;
    }
}

ScopedServerLogSink::ScopedServerLogSink(ServerLogSink sink) {
    std::lock_guard lock(sinkMutex());
    previous_ = std::exchange(currentSink(), std::move(sink));
}

ScopedServerLogSink::~ScopedServerLogSink() {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(previous_);
}

struct ScopedServerLogCapture::State {
    mutable std::mutex mutex;
    std::vector<std::pair<ServerLogKind, std::string>> lines;
};

ScopedServerLogCapture::ScopedServerLogCapture()
    : state_(std::make_shared<State>()), sink_([state = state_](ServerLogKind kind, std::string_view line) {
          // The lambda shares ownership of the state, so a thread that copied the sink just before
          // the capture ended can still write to it. Sinks run outside sinkMutex, hence the
          // separate lock.
          std::lock_guard lock(state->mutex);
          state->lines.emplace_back(kind, std::string(line));
      }) {}

ScopedServerLogCapture::~ScopedServerLogCapture() = default;

std::string ScopedServerLogCapture::text() const {
    std::lock_guard lock(state_->mutex);
    std::string out;
    for (const auto& [kind, line] : state_->lines)
        out += line + "\n";
    return out;
}

std::string ScopedServerLogCapture::text(ServerLogKind wanted) const {
    std::lock_guard lock(state_->mutex);
    std::string out;
    for (const auto& [kind, line] : state_->lines)
        if (kind == wanted)
            out += line + "\n";
    return out;
}

} // namespace kv::agent
