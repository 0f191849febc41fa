#pragma once
// The pages of the web site that the age and terms confirmation shows: "https://" + host +
// "/browser/terms" and "/browser/privacy". The host is configuration, never built in:
//   setting "app.website.host"               host, with a port when needed ("www.example.org")
//   setting "app.website.allowLoopbackHttp"  "true": a loopback host (127.0.0.1, localhost) is asked
//                                            over http (the test stub serves no TLS)
// Environment names follow llm/Configuration.h (KV_APP_WEBSITE_HOST, ...). A host holding anything
// but a name and a port (a path, a user, a blank) is refused.
// Without a site, a back end that runs in this program serves the same two pages on loopback
// (backend/routes/SitePageRoutes.h). Pure; any thread.

#include "llm/Configuration.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

enum class WebSitePagesError { hostNotConfigured, hostInvalid };

struct WebSitePages {
    static constexpr std::string_view hostKey = "app.website.host";
    static constexpr std::string_view allowLoopbackHttpKey = "app.website.allowLoopbackHttp";

    std::string host;
    bool loopbackOverHttp = false; // set only for a loopback host with the switch on

    static std::expected<WebSitePages, WebSitePagesError>
    fromConfiguration(const llm::Configuration& configuration);
    // The pages of the back end this program runs ("app.server.inThisProgram", at
    // "app.server.productionURL", an http address on loopback); none for another back end.
    static std::optional<WebSitePages> ofBuiltInBackend(const llm::Configuration& configuration);
    // The site's pages, else the built-in back end's; none when neither is there.
    static std::optional<WebSitePages> toShow(const llm::Configuration& configuration);

    std::string termsURL() const { return pageURL("/browser/terms"); }
    std::string privacyURL() const { return pageURL("/browser/privacy"); }
    std::string homeURL() const { return pageURL("/"); }

private:
    std::string pageURL(std::string_view path) const;
};

} // namespace kv::app
