#include "platform/workspace/Workspace.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace kv::platform {
namespace {

std::string lower(std::string text) {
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
    return "workspace error";
}

WorkspaceResult<std::string> checkWebURL(const std::string& url) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        std::string message = error ? error->message : "";
        g_clear_error(&error);
        return std::unexpected(WorkspaceFailure{WorkspaceError::invalidUrl, message});
    }
    std::string scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    g_uri_unref(uri);
    if (scheme != "http" && scheme != "https")
        return std::unexpected(WorkspaceFailure{WorkspaceError::refusedScheme, scheme + ":"});
    if (host.empty())
        return std::unexpected(WorkspaceFailure{WorkspaceError::invalidUrl, "no host"});
    return url;
}

std::optional<AppInfo> matchApplication(const std::vector<AppInfo>& apps, const std::string& name) {
    const std::string wanted = lower(name);
    if (wanted.empty())
        return std::nullopt;
    for (const auto& app : apps) {
        if (lower(app.name).starts_with(wanted))
            return app;
    }
    for (const auto& app : apps) {
        std::string id = app.id.ends_with(".desktop") ? app.id.substr(0, app.id.size() - 8) : app.id;
        if (lower(id).starts_with(wanted))
            return app;
    }
    return std::nullopt;
}

} // namespace kv::platform
