/*
 * Asks a replaceable lookup which application opens a scheme and compares the desktop id it
 * returns with this application's own. The constructor publishes the result, and nothing here
 * refreshes it later.
 */
#include "app/browser/DefaultBrowserService.h"

#include "platform/core/GObjectPtr.h"

#include <gio/gio.h>

namespace kv::app {

DefaultBrowserService::DefaultBrowserService(std::string ownDesktopId, DefaultHandlerLookup lookup)
    : ownDesktopId_(std::move(ownDesktopId)), lookup_(std::move(lookup)) {
    isDefaultBrowser.set(isDefaultHandler("http") || isDefaultHandler("https"));
}

bool DefaultBrowserService::isDefaultHandler(const std::string& scheme) const {
    const std::string url = scheme + "://";
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr))
        return false;
    const auto handler = lookup_(scheme);
    // An empty own id matches nothing, even if the lookup returns an empty id.
    return handler && !ownDesktopId_.empty() && *handler == ownDesktopId_;
}

std::optional<std::string> DefaultBrowserService::systemDefaultHandler(const std::string& scheme) {
    auto info = platform::adoptGObject(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    if (!info)
        return std::nullopt;
    // The string belongs to info, so it is copied before info is released.
    const char* id = g_app_info_get_id(info.get());
    return id ? std::optional<std::string>(id) : std::nullopt;
}

} // namespace kv::app
