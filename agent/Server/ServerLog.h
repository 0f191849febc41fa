#pragma once
// Where the back-end clients' lines go. Each line is scrubbed of configured secrets first.
//   print     standard output
//   debug     the library logger, debug level
//   critical  the library logger, critical level
//   debugLog  the library's debug printer, which writes nowhere
// Like the model module's log (llm/Log.h) this is a process-wide router: the destinations are the
// process's, and the lines also come from static decoders (ModelResponses) that no client owns. A test
// redirects every line, debugLog lines included, only for the length of a scope.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::agent {

enum class ServerLogKind { print, debug, critical, debugLog };

void serverLog(ServerLogKind kind, std::string_view text);

using ServerLogSink = std::function<void(ServerLogKind, std::string_view)>;

// Sends every line to sink while alive, then restores the destination of before. Scopes nest and end
// in the reverse order of their start.
class ScopedServerLogSink {
public:
    explicit ScopedServerLogSink(ServerLogSink sink);
    ~ScopedServerLogSink();
    ScopedServerLogSink(const ScopedServerLogSink&) = delete;
    ScopedServerLogSink& operator=(const ScopedServerLogSink&) = delete;

private:
    ServerLogSink previous_;
};

// Captures every line while alive.
class ScopedServerLogCapture {
public:
    ScopedServerLogCapture();
    ~ScopedServerLogCapture();
    ScopedServerLogCapture(const ScopedServerLogCapture&) = delete;
    ScopedServerLogCapture& operator=(const ScopedServerLogCapture&) = delete;

    // Every line so far, each followed by a line break.
    std::string text() const;
    // Only the lines of one kind.
    std::string text(ServerLogKind kind) const;
    bool contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

private:
    struct State;
    std::shared_ptr<State> state_;
    ScopedServerLogSink sink_;
};

} // namespace kv::agent
