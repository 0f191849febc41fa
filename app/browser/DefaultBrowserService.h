#pragma once
// Whether this application is the system's default web browser: the default handler of "http" or
// "https" links, compared by desktop id. Computed once, when the service is made.

#include "platform/core/Published.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

class DefaultBrowserService {
public:
    // The desktop id of the application that opens links of a scheme; none when no application does.
    using DefaultHandlerLookup = std::function<std::optional<std::string>(const std::string& scheme)>;

    // The desktop file id this application is installed under.
    static constexpr std::string_view installedDesktopId = "kevolta.desktop";

    // ownDesktopId: this application's desktop file id (installedDesktopId when installed).
    explicit DefaultBrowserService(std::string ownDesktopId,
                                   DefaultHandlerLookup lookup = systemDefaultHandler);

    platform::Published<bool> isDefaultBrowser{false};

    bool isDefaultHandler(const std::string& scheme) const;
    // g_app_info_get_default_for_uri_scheme.
    static std::optional<std::string> systemDefaultHandler(const std::string& scheme);

private:
    std::string ownDesktopId_;
    DefaultHandlerLookup lookup_;
};

} // namespace kv::app
