#pragma once
// The HTTP server with the limits a slow, idle or endless client meets: at most so many connections at
// once (the one past them is answered 503 and closed at once, without taking a thread), a deadline for
// a request's header and another for its body counted from when the header is in (not per read, so a
// byte now and then does not keep a connection), and a bound on the header's size. Each connection
// has a thread of its own while it is open, so the clients that are slow only hold their own.

#include "backend/core/ConnectionLimits.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace kv::backend {

class GuardedServer final : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits) : limits_(limits) {}

    const ConnectionLimits& limits() const { return limits_; }
    // Whether another connection may open; the caller then counts it as open until connectionEnded().
    bool admitConnection();
    void connectionEnded() { open_.fetch_sub(1); }
    std::size_t openConnections() const { return open_.load(); }

    // For the request being read on this thread: its header is in, the body's deadline starts.
    static void headerRead();
    // The request being answered on this thread leaves its body unread: its connection ends after the
    // reply.
    static void endAfterReply();
    // Marks this thread's next connection as one to refuse (over the cap).
    static void refuseNextConnection();

private:
    bool process_and_close_socket(socket_t sock) override;
    bool serve(socket_t sock);

    ConnectionLimits limits_;
    std::atomic<std::size_t> open_{0};
};

} // namespace kv::backend
