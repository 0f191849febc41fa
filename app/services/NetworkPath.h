#pragma once
// The network path as the monitor sees it: whether the machine can reach a network, and which kinds
// of interface the path uses. A path source reports every change on a background thread.

#include <functional>

namespace kv::app {

struct NetworkPath {
    enum class Status { satisfied, unsatisfied, requiresConnection };
    Status status = Status::unsatisfied;
    bool usesWifi = false;
    bool usesCellular = false;
    bool operator==(const NetworkPath&) const = default;
};

class NetworkPathSource {
public:
    using UpdateHandler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathSource() = default;
    // Starts reporting: the handler runs for the current path and then for every change, on a
    // background thread (never the main thread), one call at a time. Called once.
    virtual void start(UpdateHandler onUpdate) = 0;
    // No handler call starts after it returns; a running one is waited for.
    virtual void stop() = 0;
};

} // namespace kv::app
