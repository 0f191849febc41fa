#include "tests/stub_backend/Holds.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>

namespace kv::test::stub {
namespace {

// Whether the client has closed its side (or the connection broke). A client that sends more bytes
// meanwhile is still there.
bool peerGone(int fd) {
    pollfd watched{.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0};
    if (::poll(&watched, 1, 0) <= 0)
        return false;
    if (watched.revents & (POLLHUP | POLLERR | POLLRDHUP))
        return true;
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

} // namespace

HoldEnd Holds::wait(const std::string& name, int fd) {
    std::unique_lock lock(mutex_);
    Hold& hold = holds_[name];
    ++hold.waiting;
    // A closed connection wakes nothing here: it is looked at every few milliseconds.
    while (!hold.released) {
        if (peerGone(fd)) {
            --hold.waiting;
            ++hold.abandoned;
            changed_.notify_all();
            return HoldEnd::clientGone;
        }
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    --hold.waiting;
    return HoldEnd::released;
}

void Holds::release(const std::string& name) {
    std::lock_guard lock(mutex_);
    holds_[name].released = true;
    changed_.notify_all();
}

nlohmann::json Holds::state() const {
    std::lock_guard lock(mutex_);
    nlohmann::json state = nlohmann::json::object();
    for (const auto& [name, hold] : holds_)
        state[name] = {{"waiting", hold.waiting}, {"abandoned", hold.abandoned}, {"released", hold.released}};
    return state;
}

} // namespace kv::test::stub
