/*
 * Opens a loopback TCP socket and hands out accepted connections until it is told to stop. open
 * does all the setup that can fail, so the Listener it returns owns a descriptor that is already
 * listening. accept and stop share that descriptor and the atomic flag, which lets one thread end
 * another's wait.
 */
#include "tests/stub_backend/Listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::test::stub {

std::expected<Listener, std::string> Listener::open(int port) {
    if (port < 0 || port > 65535)
        return std::unexpected("port out of range: " + std::to_string(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string error = std::strerror(errno);
        ::close(fd);
        return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error);
    }
    // getsockname has put the bound port into address, so open(0) reports the port the kernel
    // picked.
    return Listener(fd, ntohs(address.sin_port));
}

Listener::Listener(Listener&& other) noexcept
    : fd_(other.fd_), port_(other.port_), stopped_(other.stopped_.load()) {
    // -1 marks the moved-from object as owning nothing; otherwise both destructors would close the
    // same descriptor.
    other.fd_ = -1;
}

Listener::~Listener() {
    if (fd_ >= 0)
        ::close(fd_);
}

void Listener::stop() {
    // Set before the shutdown, so a thread woken from accept4 already finds stopped() true.
    stopped_.store(true);
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR); // a blocked accept4 returns with an error
}

int Listener::accept() {
    if (stopped_.load())
        return -1;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

} // namespace kv::test::stub
