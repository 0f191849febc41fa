/*
 * Checks a typed endpoint URL with libcurl's URL parser and reduces it to scheme, host, port and
 * path prefix. parse refuses at the first rule broken, with a fixed message, and cleans the path
 * last. display puts the parts together again with the "/v1" that parse took off.
 */
#include "backend/model/ModelEndpoint.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <optional>

namespace kv::backend {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A part that is absent and one that cannot be read both give nullopt. libcurl allocates the text,
// so it is copied and then released with curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text)
        return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

// The result points into the argument and is valid only as long as that text is.
std::string_view trimmedUrl(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool removeSuffix(std::string& text, std::string_view suffix) {
    if (!text.ends_with(suffix))
        return false;
    text.erase(text.size() - suffix.size());
    return true;
}

void removeTrailingSlashes(std::string& path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
}

} // namespace

std::expected<ModelEndpoint, std::string> ModelEndpoint::parse(std::string_view url) {
    // curl_url_set needs a null-terminated string, which a string_view does not promise.
    const std::string text(trimmedUrl(url));
    UrlHandle handle(curl_url());
    // With no flags libcurl does not guess a scheme, so "api.example.com/v1" is refused here.
    if (!handle || text.empty() || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::unexpected("The model endpoint is not a URL; enter one like https://api.example.com/v1.");
    ModelEndpoint endpoint;
    endpoint.scheme = part(handle.get(), CURLUPART_SCHEME).value_or("");
    if (endpoint.scheme != "http" && endpoint.scheme != "https")
        return std::unexpected("The model endpoint must be an http:// or https:// URL.");
    if (part(handle.get(), CURLUPART_USER) || part(handle.get(), CURLUPART_PASSWORD))
        return std::unexpected(
            "The model endpoint must not hold a user name or password; enter the key in its "
            "own field.");
    if (part(handle.get(), CURLUPART_QUERY) || part(handle.get(), CURLUPART_FRAGMENT))
        return std::unexpected("The model endpoint must not have a query (?...) or fragment (#...).");
    endpoint.host = part(handle.get(), CURLUPART_HOST).value_or("");
    if (endpoint.host.empty())
        return std::unexpected("The model endpoint has no host name.");
    // CURLU_DEFAULT_PORT fills in the scheme's own port when the URL names none: "443" for https,
    // "80" for http.
    const std::string port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), endpoint.port);
    // from_chars stops at the first character that is not a digit, so the end is compared too. An
    // empty text is reported as an error.
    if (error != std::errc() || end != port.data() + port.size() || endpoint.port <= 0 ||
        endpoint.port > 65535)
        return std::unexpected("The model endpoint's port is not a number from 1 to 65535.");
    std::string path = part(handle.get(), CURLUPART_PATH).value_or("");
    // The order matters: a slash at the end would hide the suffixes, and "/v1" shows only once
    // "/chat/completions" is gone. "/api/v1/chat/completions/" becomes "/api/v1/chat/completions",
    // then "/api/v1", then "/api". The second slash removal is for paths like "/api//v1", which
    // leave "/api/".
    removeTrailingSlashes(path);
    removeSuffix(path, "/chat/completions");
    removeSuffix(path, "/v1");
    removeTrailingSlashes(path);
    endpoint.basePath = std::move(path);
    return endpoint;
}

std::string ModelEndpoint::display() const {
    return scheme + "://" + host + ":" + std::to_string(port) + basePath + "/v1";
}

} // namespace kv::backend
