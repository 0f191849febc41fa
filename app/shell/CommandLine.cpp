/*
 * Splits the program's arguments into a query text and the addresses to open, and classifies a URL
 * handed to the program. Both argument readers skip element zero and know the same flag, so the
 * text after it is the query and not an address. One scheme parser decides which arguments stay as
 * they are and which URLs are refused.
 */
#include "app/shell/CommandLine.h"

#include "platform/core/GObjectPtr.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kv::app {

namespace {

constexpr std::string_view queryFlag = "--query";

// The scheme of a URI, lower-cased as RFC 3986 compares them; empty without one.
std::string uriSchemeOf(std::string_view url) {
    // Only the syntax counts: "localhost:8080" yields "localhost", while "./a:b" yields nothing
    // because of its slash.
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string scheme(url.substr(0, colon));
    const bool valid =
        std::isalpha(static_cast<unsigned char>(scheme.front())) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!valid)
        return {};
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
    return scheme;
}

std::string addressOfArgument(const std::string& argument) {
    // Comes before the file check, so a file named "a:b.html" is found only as "./a:b.html".
    if (!uriSchemeOf(argument).empty())
        return argument;
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(argument, ec);
    // The URI conversion needs an absolute path. A missing file or a failed conversion falls
    // through to the argument as typed.
    if (!ec && std::filesystem::exists(absolute, ec)) {
        platform::GErrorSlot error;
        const std::string uri =
            platform::takeGString(g_filename_to_uri(absolute.c_str(), nullptr, error.out()));
        if (!uri.empty())
            return uri;
    }
    return argument;
}

} // namespace

std::optional<std::string> queryFromCommandLine(const std::vector<std::string>& arguments) {
    // The first flag wins; one in last place has no value and gives no query.
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == queryFlag)
            return arguments[i + 1];
    return std::nullopt;
}

std::string argumentListText(const std::vector<std::string>& arguments) {
    std::string text = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += '"' + arguments[i] + '"';
    }
    return text + "]";
}

std::vector<std::string> addressesFromCommandLine(const std::vector<std::string>& arguments) {
    std::vector<std::string> addresses;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == queryFlag) {
            // With the loop's own increment this passes over flag and value.
            ++i;
            continue;
        }
        addresses.push_back(addressOfArgument(arguments[i]));
    }
    return addresses;
}

HandedUrl classifyHandedUrl(std::string_view url) {
    const auto colon = url.find(':');
    if (colon != std::string_view::npos && url.substr(0, colon) == ownUrlScheme)
        return HandedUrl::ownScheme;
    const std::string scheme = uriSchemeOf(url);
    // The scheme is already lower-cased, so "JavaScript:x" is refused too; text without a scheme
    // is opened.
    if (scheme == "javascript" || scheme == "data")
        return HandedUrl::refused;
    return HandedUrl::open;
}

} // namespace kv::app
