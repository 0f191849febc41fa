/*
 * Decides which host serves the terms and privacy pages and whether they are asked over http or
 * https. A configured site is tried first, then the address of a back end in this program; both
 * pass the same host check before a WebSitePages is made, and pageURL puts scheme, host and path
 * together.
 */
#include "app/gates/WebSitePages.h"

#include <cctype>

namespace kv::app {
namespace {

bool isLoopbackHost(std::string_view host) {
    const auto colon = host.rfind(':');
    const auto name = colon == std::string_view::npos ? host : host.substr(0, colon);
    return name == "127.0.0.1" || name == "localhost";
}

// Letters, digits, '-', '.', and one ':' before a port of digits.
bool isPlainHost(std::string_view host) {
    const auto colon = host.find(':');
    const auto name = host.substr(0, colon);
    if (name.empty())
        return false;
    // Unsigned, because std::isalnum is undefined for negative char values.
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '.')
            return false;
    if (colon == std::string_view::npos)
        return true;
    // Splitting at the first colon leaves a second one in the port, where the digit test refuses
    // it: "a:1:2" gives port "1:2".
    const auto port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5)
        return false;
    for (unsigned char c : port)
        if (!std::isdigit(c))
            return false;
    return true;
}

} // namespace

std::expected<WebSitePages, WebSitePagesError>
WebSitePages::fromConfiguration(const llm::Configuration& configuration) {
    auto host = configuration.setting(hostKey);
    if (!host || host->empty())
        return std::unexpected(WebSitePagesError::hostNotConfigured);
    if (!isPlainHost(*host))
        return std::unexpected(WebSitePagesError::hostInvalid);
    WebSitePages pages{*host};
    // Both conditions are needed, and only the exact text "true" turns the switch on.
    pages.loopbackOverHttp =
        configuration.setting(allowLoopbackHttpKey).value_or("") == "true" && isLoopbackHost(pages.host);
    return pages;
}

std::optional<WebSitePages> WebSitePages::ofBuiltInBackend(const llm::Configuration& configuration) {
    constexpr std::string_view scheme = "http://";
    const auto address = configuration.setting("app.server.productionURL");
    if (configuration.setting("app.server.inThisProgram").value_or("") != "true" || !address ||
        !address->starts_with(scheme))
        return std::nullopt;
    std::string_view host = *address;
    host.remove_prefix(scheme.size());
    if (host.ends_with('/'))
        host.remove_suffix(1);
    if (!isPlainHost(host) || !isLoopbackHost(host))
        return std::nullopt;
    return WebSitePages{std::string(host), true};
}

std::optional<WebSitePages> WebSitePages::toShow(const llm::Configuration& configuration) {
    // Either error, a missing host or an invalid one, leads on to the built-in back end.
    if (auto site = fromConfiguration(configuration))
        return *site;
    return ofBuiltInBackend(configuration);
}

std::string WebSitePages::pageURL(std::string_view path) const {
    return std::string(loopbackOverHttp ? "http://" : "https://") + host + std::string(path);
}

} // namespace kv::app
