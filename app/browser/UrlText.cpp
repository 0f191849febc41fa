/*
 * Answers questions about addresses with GLib's URI functions, keeping percent escapes as they are
 * written, except for the scheme and favicon rules, which work on plain text. GLib's errors are
 * not collected: a failure shows only as a null result, which becomes an empty optional.
 */
#include "app/browser/UrlText.h"

#include "platform/core/GObjectPtr.h"

#include <glib.h>

#include <memory>

namespace kv::app {
namespace {

struct GUriUnref {
    void operator()(GUri* uri) const {
        if (uri)
            g_uri_unref(uri);
    }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

GUriPtr parse(std::string_view text) {
    // GLib needs a terminated string, which a string_view does not promise.
    const std::string owned(text);
    return GUriPtr(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, nullptr));
}

} // namespace

std::optional<std::string> hostOf(std::string_view url) {
    auto uri = parse(url);
    if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get()))
        return std::nullopt;
    return std::string(g_uri_get_host(uri.get()));
}

std::optional<std::string> schemeOf(std::string_view url) {
    auto uri = parse(url);
    if (!uri)
        return std::nullopt;
    platform::GCharPtr lower(g_ascii_strdown(g_uri_get_scheme(uri.get()), -1));
    return std::string(lower.get());
}

std::string faviconKey(std::string_view pageUrl) {
    std::string host = hostOf(pageUrl).value_or("");
    for (auto at = host.find("www."); at != std::string::npos; at = host.find("www.", at))
        host.erase(at, 4);
    return host;
}

std::string ensureURLScheme(std::string_view text) {
    if (text.starts_with("http"))
        return std::string(text);
    if (text.starts_with("localhost"))
        return "http://" + std::string(text);
    return "https://" + std::string(text);
}

std::optional<std::string> resolveUrl(std::string_view base, std::string_view reference) {
    const std::string baseText(base), referenceText(reference);
    // With a null base the reference must be absolute by itself, or nothing results.
    platform::GCharPtr resolved(g_uri_resolve_relative(base.empty() ? nullptr : baseText.c_str(),
                                                       referenceText.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// The loop reads bytes as unsigned, otherwise those from 0x80 up could be negative and count as
// control characters.
std::optional<std::string> absoluteUrlWithHost(std::string_view text) {
    // Characters an address never holds unescaped.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f || std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos)
            return std::nullopt;
    auto uri = parse(text);
    if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get()))
        return std::nullopt;
    platform::GCharPtr written(g_uri_to_string(uri.get()));
    return std::string(written.get());
}

} // namespace kv::app
