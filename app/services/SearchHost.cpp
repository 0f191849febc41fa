/*
 * Checks a host with an optional port purely as text. The port is cut off at the first colon and
 * tested, then the name is walked label by label, and the first bad part ends the check.
 */
#include "app/services/SearchHost.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kv::app {
namespace {

bool isLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    // The unsigned parameter matters: std::isalnum is undefined for negative values, which a plain
    // char may hold for non-ASCII bytes.
    return std::ranges::all_of(label, [](unsigned char c) { return std::isalnum(c) || c == '-'; });
}

bool isPort(std::string_view port) {
    if (port.empty() || port.size() > 5 ||
        !std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c); }))
        return false;
    // At most five digits get here, so the value is 99999 or less and std::stoi cannot throw.
    const int value = std::stoi(std::string(port));
    return value >= 1 && value <= 65535;
}

} // namespace

bool isSearchHost(std::string_view text) {
    std::string_view name = text;
    // A second colon stays in the port: "a:80:80" tests "80:80", which is not all digits.
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        if (!isPort(text.substr(colon + 1)))
            return false;
        name = text.substr(0, colon);
    }
    if (name.empty() || name.size() > 253)
        return false;
    for (std::size_t start = 0;;) {
        const auto dot = name.find('.', start);
        if (!isLabel(name.substr(start, dot == std::string_view::npos ? dot : dot - start)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        // After a trailing dot, start equals the size; substr then yields an empty label, which
        // isLabel refuses.
        start = dot + 1;
    }
}

} // namespace kv::app
