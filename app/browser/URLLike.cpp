/*
 * Sorts typed text into addresses and other words by putting a scheme before it where needed and
 * asking the strict parser for both a scheme and a host. The branches are exclusive: text that
 * starts with "http" or "localhost" never falls through to the bare-domain rule.
 */
#include "app/browser/URLLike.h"

#include "app/browser/URIReference.h"

#include <algorithm>
#include <iostream>
#include <string>

namespace kv::app {
namespace {

// Only the typed side is lowered, so the prefix must be given in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char expected, char typed) {
               return (typed >= 'A' && typed <= 'Z' ? char(typed - 'A' + 'a') : typed) == expected;
           });
}

bool hasSchemeAndHost(const std::optional<URIReference>& parsed) {
    return parsed && parsed->scheme && parsed->host;
}

} // namespace

bool isURLLike(std::string_view text) {
    return isURLLike(text, std::cout);
}

bool isURLLike(std::string_view text, std::ostream& out) {
    if (startsWithIgnoringCase(text, "http"))
        return hasSchemeAndHost(parseURIReference(text));
    if (startsWithIgnoringCase(text, "localhost")) {
        // Parsed bare, "localhost:8080" would have the scheme "localhost" and no host.
        const std::string candidate = "http://" + std::string(text);
        const auto parsed = parseURIReference(candidate);
        // Nothing is normalised by the parse, so the parsed address reads as the candidate.
        out << candidate << '\n';
        return hasSchemeAndHost(parsed);
    }
    if (text.find(' ') != std::string_view::npos)
        return false;
    const std::string candidate = "https://" + std::string(text);
    if (candidate.find('.') == std::string::npos)
        return false;
    return hasSchemeAndHost(parseURIReference(candidate));
}

} // namespace kv::app
