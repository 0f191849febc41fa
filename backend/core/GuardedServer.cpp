#include "backend/core/GuardedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kv::backend {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the socket to become ready for `events` until the deadline; false on timeout or error.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready > 0)
            return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (got != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    ip = text;
}

// One request's reads: until its header is in, they count against the header's deadline and size;
// then against the body's deadline. Writes wait at most the write timeout each.
class DeadlineStream final : public httplib::Stream {
public:
    DeadlineStream(int fd, const ConnectionLimits& limits)
        : fd_(fd), limits_(limits), deadline_(Clock::now() + limits.headerDeadline) {}

    void headerRead() {
        inHeader_ = false;
        deadline_ = Clock::now() + limits_.bodyDeadline;
    }

    bool is_readable() const override { return waitReady(fd_, POLLIN, deadline_); }
    bool is_writable() const override {
        if (!waitReady(fd_, POLLOUT, Clock::now() + limits_.writeTimeout))
            return false;
        pollfd entry{fd_, POLLIN, 0};
        char byte;
        // A peer that closed reads as end of file.
        return ::poll(&entry, 1, 0) <= 0 || ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
    }
    ssize_t read(char* data, size_t size) override {
        if (inHeader_) {
            if (headerBytes_ >= limits_.maxHeaderBytes)
                return -1;
            size = std::min(size, limits_.maxHeaderBytes - headerBytes_);
        }
        if (!is_readable())
            return -1;
        ssize_t got;
        do
            got = ::recv(fd_, data, size, 0);
        while (got < 0 && errno == EINTR);
        if (got > 0 && inHeader_)
            headerBytes_ += std::size_t(got);
        return got;
    }
    ssize_t write(const char* data, size_t size) override {
        if (!waitReady(fd_, POLLOUT, Clock::now() + limits_.writeTimeout))
            return -1;
        ssize_t sent;
        do
            sent = ::send(fd_, data, size, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { addressOf(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    int fd_;
    const ConnectionLimits& limits_;
    Clock::time_point deadline_;
    bool inHeader_ = true;
    std::size_t headerBytes_ = 0;
};

thread_local DeadlineStream* currentStream = nullptr;
thread_local bool refusing = false;
thread_local bool ending = false;
// The connection served on this thread.
thread_local std::mutex* currentSeatsMutex = nullptr;
thread_local GuardedServer::Seat* currentSeat = nullptr;

constexpr std::string_view busyReply =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
    "Retry-After: 1\r\nConnection: close\r\nContent-Length: 52\r\n\r\n"
    "{\"error\":\"too many connections are open; try again\"}";

} // namespace

bool GuardedServer::admitConnection() {
    std::lock_guard lock(seatsMutex_);
    // Connections let go are ending on their threads: their places count as free. Until they have
    // ended the new ones wait for a thread, and the connections counted stay within twice the cap.
    const std::size_t open = open_.load();
    if (open >= 2 * limits_.maxConnections)
        return false;
    if (open - lettingGo_ >= limits_.maxConnections && !letOldestStrangerGo())
        return false;
    open_.fetch_add(1);
    return true;
}

bool GuardedServer::letOldestStrangerGo() {
    const auto latest = Clock::now() - limits_.strangerGrace;
    Seat* oldest = nullptr;
    for (auto& seat : seats_)
        if (!seat.holdsToken && !seat.letGo && seat.since <= latest &&
            (!oldest || seat.since < oldest->since))
            oldest = &seat;
    if (!oldest)
        return false;
    oldest->letGo = true;
    ++lettingGo_;
    // Its thread wakes from its wait on the socket and ends the connection.
    ::shutdown(oldest->fd, SHUT_RDWR);
    return true;
}

std::list<GuardedServer::Seat>::iterator GuardedServer::takeSeat(int fd) {
    std::lock_guard lock(seatsMutex_);
    seats_.push_back({.fd = fd, .since = Clock::now()});
    currentSeatsMutex = &seatsMutex_;
    currentSeat = &seats_.back();
    return std::prev(seats_.end());
}

// Before the socket is closed, so that a shutdown from letOldestStrangerGo() never reaches another
// connection's socket under the same number. The connection no longer counts as open.
void GuardedServer::leaveSeat(std::list<Seat>::iterator seat) {
    std::lock_guard lock(seatsMutex_);
    if (seat->letGo)
        --lettingGo_;
    seats_.erase(seat);
    open_.fetch_sub(1);
    currentSeatsMutex = nullptr;
    currentSeat = nullptr;
}

void GuardedServer::tokenShown() {
    if (!currentSeat)
        return;
    std::lock_guard lock(*currentSeatsMutex);
    currentSeat->holdsToken = true;
}

void GuardedServer::headerRead() {
    if (currentStream)
        currentStream->headerRead();
}

void GuardedServer::endAfterReply() {
    ending = true;
}

void GuardedServer::refuseNextConnection() {
    refusing = true;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    bool served = false;
    if (refusing) {
        refusing = false;
        (void)!::send(sock, busyReply.data(), busyReply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
        const auto seat = takeSeat(sock);
        served = serve(sock);
        leaveSeat(seat);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

bool GuardedServer::serve(socket_t sock) {
    for (std::size_t left = keep_alive_max_count_; left > 0 && is_running(); --left) {
        // A connection that sends nothing is let go soon; one that sends slowly, at its deadline.
        if (!waitReady(sock, POLLIN, Clock::now() + limits_.keepAlive))
            return true;
        DeadlineStream stream(sock, limits_);
        currentStream = &stream;
        ending = false;
        bool closed = false;
        const bool answered = process_request(stream, left == 1, closed, [](httplib::Request&) {});
        currentStream = nullptr;
        bool letGo = false;
        {
            // Between requests the connection holds its place by the token no longer.
            std::lock_guard lock(seatsMutex_);
            currentSeat->holdsToken = false;
            currentSeat->since = Clock::now();
            letGo = currentSeat->letGo;
        }
        if (!answered || closed || ending || letGo)
            return answered;
        // A connection whose client has gone reads as readable with nothing in it.
        char byte;
        if (waitReady(sock, POLLIN, Clock::now()) && ::recv(sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
            return true;
    }
    return true;
}

} // namespace kv::backend
