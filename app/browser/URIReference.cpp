/*
 * Reads a URI reference by cutting named parts off the text until only the path is left. Two
 * checks on the whole text come first, for permitted characters and for complete percent escapes,
 * so the later per-part checks can accept a "%" without looking at what follows it. The fragment
 * is cut from the end, then the query, then the scheme and authority from the front. The first
 * part that breaks its rule ends the parse with no result, so callers never see a half-filled
 * reference.
 */
#include "app/browser/URIReference.h"

namespace kv::app {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every "%" starts a two-digit hexadecimal escape.
bool escapesComplete(std::string_view text) {
    // An escape needs two characters after the "%", so "%4" fails on length (0 + 2 >= 2), while
    // "%41" goes on to the digit tests.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return false;
    return true;
}

// Characters of a part made of pchar plus the extra characters given.
bool allOf(std::string_view part, std::string_view extra) {
    // An empty part passes, which is why "a?" has a query that is present but empty.
    for (char c : part)
        if (!(isUnreserved(c) || isSubDelim(c) || c == '%' || c == ':' || c == '@' ||
              extra.find(c) != std::string_view::npos))
            return false;
    return true;
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front()))
        return false;
    for (char c : scheme)
        if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'))
            return false;
    return true;
}

// "[" IPv6 or IPvFuture "]": hexadecimal digits, colons and dots, or "v" HEX "." and the rest.
bool validIPLiteral(std::string_view inner) {
    if (inner.empty())
        return false;
    // The version digits lie between the "v" and the first dot, so "v1.x" has its dot at index 2
    // and passes, while "v.x" (dot at 1) and "v1." (nothing after the dot) fail.
    if (inner.front() == 'v' || inner.front() == 'V') {
        const auto dot = inner.find('.');
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == inner.size())
            return false;
        for (char c : inner.substr(1, dot - 1))
            if (!isHex(c))
                return false;
        for (char c : inner.substr(dot + 1))
            if (!(isUnreserved(c) || isSubDelim(c) || c == ':'))
                return false;
        return true;
    }
    for (char c : inner)
        if (!(isHex(c) || c == ':' || c == '.'))
            return false;
    return inner.find(':') != std::string_view::npos;
}

// Splits the text between "//" and the path into host and port, keeping the whole of it as the
// authority. It may have written to the reference before it fails, so the caller must drop the
// reference on false.
bool parseAuthority(std::string_view authority, URIReference& into) {
    into.authority = std::string(authority);
    // The user part goes first, so that a colon in it is not taken for the port's: "me:x@h:80"
    // gives host "h" and port "80".
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        if (!allOf(authority.substr(0, at), ""))
            return false;
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port;
    // A bracketed host has colons of its own, so its port is looked for only after the "]".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || !validIPLiteral(authority.substr(1, close - 1)))
            return false;
        host = authority.substr(0, close + 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
        }
    } else {
        // The last colon starts the port. Since the host may hold no colon, "a:1:2" leaves the
        // host "a:1" and fails.
        const auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
        }
        for (char c : host)
            if (!(isUnreserved(c) || isSubDelim(c) || c == '%'))
                return false;
    }
    if (port) {
        for (char c : *port)
            if (!isDigit(c))
                return false;
        // A colon with no digits after it is accepted, but the port stays unset, as for "h:".
        if (!port->empty())
            into.port = std::string(*port);
    }
    if (!host.empty())
        into.host = std::string(host);
    return true;
}

} // namespace

std::optional<URIReference> parseURIReference(std::string_view text) {
    for (char c : text) {
        const bool allowed = isUnreserved(c) || isSubDelim(c) || c == '%' ||
                             std::string_view(":/?#[]@").find(c) != std::string_view::npos;
        if (!allowed)
            return std::nullopt;
    }
    if (!escapesComplete(text))
        return std::nullopt;

    URIReference reference;
    std::string_view rest = text;
    // The fragment must go before the query, because it may hold a "?" itself: "a#b?c" has the
    // fragment "b?c" and no query. A second "#" is refused by the part check.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const auto fragment = rest.substr(hash + 1);
        if (!allOf(fragment, "/?"))
            return std::nullopt;
        reference.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        const auto query = rest.substr(mark + 1);
        if (!allOf(query, "/?"))
            return std::nullopt;
        reference.query = std::string(query);
        rest = rest.substr(0, mark);
    }
    // A colon counts as the scheme's only when no slash comes before it: "a/b:c" is all path,
    // whereas "1a:b" fails because "1a" is no valid scheme.
    const auto colon = rest.find(':');
    const auto slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) &&
        validScheme(rest.substr(0, colon))) {
        reference.scheme = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    } else if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
        // A relative path whose first segment holds a colon would read as a scheme.
        if (!rest.starts_with("//"))
            return std::nullopt;
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // Query and fragment are gone by now, so only a slash can end the authority: "//h/p" gives
        // the authority "h" and the path "/p", and "//h" an empty path.
        const auto end = rest.find('/');
        if (!parseAuthority(rest.substr(0, end), reference))
            return std::nullopt;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // Brackets passed the first character check but are refused here, so in a path they fail the
    // parse.
    if (!allOf(rest, "/"))
        return std::nullopt;
    reference.path = std::string(rest);
    return reference;
}

} // namespace kv::app
