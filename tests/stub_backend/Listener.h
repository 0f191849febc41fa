#pragma once
// A TCP socket listening on 127.0.0.1 only.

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
    // The next connection's descriptor (close-on-exec, no Nagle delay), or -1 on a passing failure.
    int accept();

private:
    Listener(int fd, int port) : fd_(fd), port_(port) {}
    int fd_;
    int port_;
};

} // namespace kv::test::stub
