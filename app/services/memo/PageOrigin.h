#pragma once
// The origin of a page address: scheme, host and port, with the scheme's default port filled in
// ("https://a.example/x" and "https://A.example:443/y" share an origin; http and https, or two
// ports of one host, do not). Saved form values are filled back only into pages of their own
// origin, so a password captured over https never reaches an http page or another port's server.

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

struct PageOrigin {
    std::string scheme; // lower case
    std::string host;   // lower case
    int port = -1;      // the scheme's default when the address names none; -1 when it has none

    friend bool operator==(const PageOrigin&, const PageOrigin&) = default;
};

// Absent for text that is no absolute address, or an address without a host (about:blank,
// file:///x, a data: address).
std::optional<PageOrigin> pageOrigin(std::string_view url);

// The address's host as shown to the user; absent when it has none.
std::optional<std::string> pageHost(std::string_view url);

} // namespace kv::app
