#pragma once
// A TCP socket listening on 127.0.0.1 only.

#include <atomic>
#include <expected>
#include <string>

namespace kv::test::stub {

class Listener {
public:
    // Port 0 picks a free port.
    static std::expected<Listener, std::string> open(int port);
    ~Listener();
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&&) = delete;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int port() const { return port_; }
    // The next connection's descriptor (close-on-exec, no Nagle delay), or -1 on a passing failure
    // or once stopped.
    int accept();
    // Wakes a waiting accept and refuses further connections; safe from any thread.
    void stop();
    bool stopped() const { return stopped_.load(); }

private:
    Listener(int fd, int port) : fd_(fd), port_(port) {}
    int fd_;
    int port_;
    std::atomic<bool> stopped_{false};
};

} // namespace kv::test::stub
