/*
 * Reduces a page address to the scheme, host and port that decide whether two pages share an
 * origin, and extracts the host for display. GLib does the parsing; both functions give no value
 * when it fails or finds no host.
 */
#include "app/services/memo/PageOrigin.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kv::app {

namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

UriPtr parse(std::string_view url) {
    // GLib needs a terminated string, which a string_view does not promise.
    const std::string text(url);
    return UriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
}

std::string lowered(const char* text) {
    std::string out(text ? text : "");
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

int defaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}

} // namespace

std::optional<PageOrigin> pageOrigin(std::string_view url) {
    const auto uri = parse(url);
    if (!uri)
        return std::nullopt;
    const char* host = g_uri_get_host(uri.get());
    if (!host || !*host)
        return std::nullopt;
    PageOrigin origin{lowered(g_uri_get_scheme(uri.get())), lowered(host), g_uri_get_port(uri.get())};
    if (origin.port < 0)
        origin.port = defaultPort(origin.scheme);
    return origin;
}

std::optional<std::string> pageHost(std::string_view url) {
    const auto uri = parse(url);
    if (!uri)
        return std::nullopt;
    const char* host = g_uri_get_host(uri.get());
    if (!host || !*host)
        return std::nullopt;
    return std::string(host);
}

} // namespace kv::app
