/*
 * Checks web addresses, turns typed text into one, and finds an application by the start of its
 * name. webAddressFromText trims the text, settles the scheme and passes the result to
 * checkWebURL, which has the last word on scheme and host. Failures carry an error kind plus a
 * detail text, and toString gives the general wording for the kind. The functions keep no state.
 */
#include "platform/workspace/Workspace.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace kv::platform {
namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, hence the unsigned char. It works byte by
    // byte, so in the default C locale only ASCII letters change.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

std::string toString(WorkspaceError error) {
    switch (error) {
    case WorkspaceError::noDisplay:
        return "no X display is available";
    case WorkspaceError::notFound:
        return "no such application or window";
    case WorkspaceError::launchFailed:
        return "the application could not be launched";
    case WorkspaceError::refusedScheme:
        return "only http and https addresses can be opened";
    case WorkspaceError::invalidUrl:
        return "the text is not a valid web address";
    case WorkspaceError::noHandler:
        return "no default browser is set";
    case WorkspaceError::activationFailed:
        return "the window could not be activated";
    }
    // Reached only by a value outside the enumerators listed above.
    return "workspace error";
}

// Accepts an absolute http or https address with a host, and returns it unchanged rather than
// rebuilt from its parsed parts.
WorkspaceResult<std::string> checkWebURL(const std::string& url) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        // The message belongs to the GError, so it is copied before the error is freed.
        std::string message = error ? error->message : "";
        g_clear_error(&error);
        return std::unexpected(WorkspaceFailure{WorkspaceError::invalidUrl, message});
    }
    // The strings returned by the getters belong to uri, so scheme and host are copied before it
    // is released.
    std::string scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    g_uri_unref(uri);
    if (scheme != "http" && scheme != "https")
        return std::unexpected(WorkspaceFailure{WorkspaceError::refusedScheme, scheme + ":"});
    if (host.empty())
        return std::unexpected(WorkspaceFailure{WorkspaceError::invalidUrl, "no host"});
    // The parser takes "exa mple.com" (or its %20 form) as a host; no name server would.
    if (std::any_of(host.begin(), host.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
        return std::unexpected(WorkspaceFailure{WorkspaceError::invalidUrl, "blanks inside the host"});
    return url;
}

namespace {

// The scheme the text starts with, lower-cased; none for host-like text, including "host:port".
std::optional<std::string> schemeOf(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front())))
        return std::nullopt;
    // These are the characters a URI scheme may hold. Anything else before the colon, such as a
    // slash, means the colon belongs to a later part of the text.
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    // "localhost:8080/path": what follows the colon is a port, so the text has no scheme.
    const std::string_view rest = text.substr(colon + 1);
    if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front())))
        return std::nullopt;
    return lower(std::string(scheme));
}

// The result is a view into the caller's text and lives no longer than that text.
std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

WorkspaceResult<std::string> webAddressFromText(std::string_view text) {
    const std::string_view address = trimmed(text);
    if (address.empty())
        return std::unexpected(WorkspaceFailure{WorkspaceError::invalidUrl, "no address"});
    // An address holds no blanks (a link's spaces are written %20): this is a sentence, not an address.
    for (char c : address)
        if (std::isspace(static_cast<unsigned char>(c)))
            return std::unexpected(WorkspaceFailure{WorkspaceError::invalidUrl, "blanks inside"});
    const auto scheme = schemeOf(address);
    if (!scheme)
        return checkWebURL("https://" + std::string(address));
    if (*scheme != "http" && *scheme != "https")
        return std::unexpected(WorkspaceFailure{WorkspaceError::refusedScheme, *scheme + ":"});
    return checkWebURL(*scheme + std::string(address.substr(scheme->size())));
}

std::optional<AppInfo> matchApplication(const std::vector<AppInfo>& apps, const std::string& name) {
    const std::string wanted = lower(name);
    // Every name starts with the empty string, so without this check the first application would
    // match.
    if (wanted.empty())
        return std::nullopt;
    // Names are tried across the whole list before any id, so a match by name wins over an id
    // match earlier in the list. Case is ignored, and among equal matches the first in the list is
    // taken: "fire" finds "Firefox".
    for (const auto& app : apps) {
        if (lower(app.name).starts_with(wanted))
            return app;
    }
    for (const auto& app : apps) {
        // The suffix ".desktop" has 8 characters, so "firefox.desktop" is compared as "firefox".
        std::string id = app.id.ends_with(".desktop") ? app.id.substr(0, app.id.size() - 8) : app.id;
        if (lower(id).starts_with(wanted))
            return app;
    }
    return std::nullopt;
}

} // namespace kv::platform
