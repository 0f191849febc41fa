/*
 * Decides from the "Host" and "Origin" texts whether a request is meant for this server and comes
 * from its own pages. namesServer() splits the host with hostParts(), compares the port first and
 * then the name, with wider rules for loopback and wildcard addresses. isOwnOrigin() compares
 * whole strings without parsing. A malformed host counts as no match.
 */
#include "backend/core/RequestSource.h"

#include "backend/core/HttpServer.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <string>

namespace kv::backend {
namespace {

struct HostParts {
    std::string name; // lower-cased, without brackets
    // A host without a port means HTTP's default, so "localhost" matches only a server listening
    // on port 80.
    uint16_t port = 80;
};

std::string loweredSource(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<uint16_t> portOf(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "80x" stops before the end and is refused, as is 65536.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return uint16_t(value);
}

std::optional<HostParts> hostParts(std::string_view host) {
    HostParts parts;
    std::string_view port;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        parts.name = loweredSource(host.substr(1, close - 1));
        const auto rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return std::nullopt;
        port = rest.empty() ? rest : rest.substr(1);
        // "[::1]:" has a colon but no port and is refused rather than read as port 80.
        if (!rest.empty() && port.empty())
            return std::nullopt;
    } else {
        // The first colon ends the name, so an IPv6 address without brackets fails: "::1" leaves
        // an empty name, and "fe80::1" leaves ":1" as the port.
        const auto colon = host.find(':');
        parts.name = loweredSource(host.substr(0, colon));
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            if (port.empty())
                return std::nullopt;
        }
    }
    if (parts.name.empty())
        return std::nullopt;
    if (!port.empty()) {
        auto number = portOf(port);
        if (!number)
            return std::nullopt;
        parts.port = *number;
    }
    return parts;
}

bool isAddressLiteral(const std::string& name) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

bool isWildcard(std::string_view address) {
    return address == "0.0.0.0" || address == "::" || address == "[::]";
}

} // namespace

bool namesServer(std::string_view host, ListeningAddress listening) {
    const auto parts = hostParts(host);
    if (!parts || parts->port != listening.port)
        return false;
    if (parts->name == loweredSource(listening.address))
        return true;
    // The name must parse as an address before the loopback test, so that a DNS name cannot pass
    // by merely resembling one.
    if (isLoopbackAddress(listening.address))
        return parts->name == "localhost" ||
               (isAddressLiteral(parts->name) && isLoopbackAddress(parts->name));
    if (isWildcard(listening.address))
        return parts->name == "localhost" || isAddressLiteral(parts->name);
    return false;
}

bool isOwnOrigin(std::string_view origin, std::string_view host) {
    constexpr std::string_view scheme = "http://";
    return !host.empty() && loweredSource(origin) == std::string(scheme) + loweredSource(host);
}

} // namespace kv::backend
