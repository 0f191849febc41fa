#pragma once
// Where the back-end clients' lines go. Each line is scrubbed of configured secrets first.
//   print     standard output
//   debug     the library logger, debug level
//   critical  the library logger, critical level
//   debugLog  the library's debug printer, which writes nowhere
// A test may install a sink that receives every line, debugLog lines included.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kv::agent {

enum class ServerLogKind { print, debug, critical, debugLog };

void serverLog(ServerLogKind kind, std::string_view text);

using ServerLogSink = std::function<void(ServerLogKind, std::string_view)>;
// Installs sink (empty: the default destinations) and returns the previous one.
ServerLogSink setServerLogSink(ServerLogSink sink);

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
    ServerLogSink previous_;
};

} // namespace kv::agent
