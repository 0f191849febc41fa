/*
 * Sorts a URL text into open or refuse by a chain of checks, each of which can only refuse; a text
 * that passes them all opens.
 */
#include "app/conversation/markdown/LinkPolicy.h"

#include <cctype>
#include <string>

namespace kv::app {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool hasControlOrSpace(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

LinkDecision decideLink(std::string_view url) {
    if (url.empty() || hasControlOrSpace(url))
        return LinkDecision::refuse;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return LinkDecision::refuse;
    const auto scheme = lowered(url.substr(0, colon));
    if (scheme != "http" && scheme != "https")
        return LinkDecision::refuse;
    const auto rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return LinkDecision::refuse;
    const auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    const auto at = authority.rfind('@');
    const auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host.empty() || host.front() == ':')
        return LinkDecision::refuse;
    return LinkDecision::open;
}

} // namespace kv::app
