#pragma once
// What one client may hold of the server: connections open at once, how long a request's header and
// body may take to arrive, how large a header may be, how long an idle connection stays.

#include <chrono>
#include <cstddef>

namespace kv::backend {

struct ConnectionLimits {
    // Each open connection has a thread; 200 clients at once are served without waiting.
    std::size_t maxConnections = 256;
    // Past the cap, a connection that has not shown the token for this long gives its place to a new
    // one (GuardedServer.h). Any client sends its header at once: within this time it is not let go,
    // and the one knocking is told to come back (503) instead.
    std::chrono::milliseconds strangerGrace{200};
    std::chrono::milliseconds headerDeadline{10'000};
    std::chrono::milliseconds bodyDeadline{60'000};
    std::size_t maxHeaderBytes = 64 * 1024;
    // Between requests on one connection.
    std::chrono::milliseconds keepAlive{2'000};
    std::chrono::milliseconds writeTimeout{5'000};
    // Connections the kernel holds until the listening thread takes them. Past it a new connection's
    // first packet is dropped and its client waits a second to send it again, so it is well above
    // the connections open at once: a burst of them does not cost the ordinary request behind it.
    int listenBacklog = 1024;
};

} // namespace kv::backend
