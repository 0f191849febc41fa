#pragma once
// Whether a request comes from a client of this server rather than from a web page. A page in the
// user's browser can reach a server on this machine, and with a name of its own that it points at a
// loopback address it can even read the replies. So a request must name the server by the address it
// listens on (its "Host"), and when it says which page sent it (its "Origin") that page must be one of
// the server's own.

#include <cstdint>
#include <string_view>

namespace kv::backend {

struct ListeningAddress {
    // As the server was given it: an IPv4 or IPv6 literal (a wildcard one too), "localhost" or a name.
    std::string_view address;
    uint16_t port = 0;
};

// A "Host" value ("NAME", "NAME:PORT", "[IPv6]:PORT") names the server when its port is the server's
// and its name is the listening address; on a loopback address also "localhost" or another loopback
// literal, and on a wildcard address any address literal (a name could be one a page controls).
bool namesServer(std::string_view host, ListeningAddress listening);

// An "Origin" value is the server's own when it is "http://" followed by the request's Host.
bool isOwnOrigin(std::string_view origin, std::string_view host);

} // namespace kv::backend
