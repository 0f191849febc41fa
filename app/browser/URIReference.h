#pragma once
// A strict reading of a URI reference (RFC 3986, section 4.1): either a URI with a scheme or a
// relative reference. Only characters a URI may hold are accepted (ASCII letters and digits, the
// unreserved marks, the general and sub delimiters where the grammar allows them, and complete
// percent escapes); anything else, a blank included, fails the whole parse. Nothing is normalised.
// The address bar and the send path decide with it whether typed text is an address (URLLike.h); GLib's
// parser is more lenient and answers differently for some typed texts, so it is not used for that decision.
// Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

struct URIReference {
    std::optional<std::string> scheme;    // as written, without the ":"
    std::optional<std::string> authority; // present when "//" follows the scheme (or starts the text)
    std::optional<std::string> host;      // present and non-empty only with a non-empty host
    std::optional<std::string> port;      // digits only
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

std::optional<URIReference> parseURIReference(std::string_view text);

} // namespace kv::app
