#pragma once
// The HTTP server with the limits a slow, idle or endless client meets: at most so many connections at
// once, a deadline for a request's header and another for its body counted from when the header is in
// (not per read, so a byte now and then does not keep a connection), and a bound on the header's size.
// Each connection has a thread of its own while it is open, so the clients that are slow only hold
// their own.
//
// A connection past the cap takes the place of the one that has gone longest without showing the
// bearer token, once that is longer than a moment (ConnectionLimits::strangerGrace): one still sending
// its header, one idle between requests, or one on an open route without the token. So clients that
// do not hold the token (anyone on the machine) cannot keep the token's holder out, however many
// connections they open. When no connection can give its place, the new one is answered 503 and closed
// at once, without taking a thread.

#include "backend/core/ConnectionLimits.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>

namespace kv::backend {

class GuardedServer final : public httplib::Server {
public:
    explicit GuardedServer(ConnectionLimits limits) : limits_(limits) {}

    const ConnectionLimits& limits() const { return limits_; }
    // Whether another connection may open, letting the one longest without the token go to make room
    // when the cap is reached; it then counts as open until it has been served.
    bool admitConnection();
    std::size_t openConnections() const { return open_.load(); }

    // For the request being read on this thread: its header is in, the body's deadline starts.
    static void headerRead();
    // The request being read on this thread carries the bearer token: its connection keeps its place
    // until the request is answered.
    static void tokenShown();
    // The request being answered on this thread leaves its body unread: its connection ends after the
    // reply.
    static void endAfterReply();
    // Marks this thread's next connection as one to refuse (over the cap).
    static void refuseNextConnection();

    // One open connection, as the cap sees it.
    struct Seat {
        int fd = -1;
        bool holdsToken = false;
        bool letGo = false;
        // Since when it has been without the token: its start, or the end of its last request.
        std::chrono::steady_clock::time_point since;
    };

private:
    bool process_and_close_socket(socket_t sock) override;
    bool serve(socket_t sock);
    std::list<Seat>::iterator takeSeat(int fd);
    void leaveSeat(std::list<Seat>::iterator seat);
    // Under seatsMutex_.
    bool letOldestStrangerGo();

    ConnectionLimits limits_;
    std::atomic<std::size_t> open_{0};
    // The connections being served, and how many of them are being let go.
    std::mutex seatsMutex_;
    std::list<Seat> seats_;
    std::size_t lettingGo_ = 0;
};

} // namespace kv::backend
