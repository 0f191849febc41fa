/*
 * Converts between a registered event type and the D-Bus signal that carries it, with one function
 * for each direction. Both use the same interface prefix and a pair of case converters that undo
 * each other for lower-case dashed words. The detail passes through unchanged both ways, and a
 * malformed input gives nullopt.
 */
#include "platform/accessibility/linux/AtspiEventType.h"

#include <cctype>

namespace kv::platform {
namespace {

constexpr std::string_view kEventPrefix = "org.a11y.atspi.Event.";

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
char lowerChar(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// "state-changed" -> "StateChanged"
std::string camel(std::string_view dashed) {
    std::string out;
    bool startWord = true;
    for (char c : dashed) {
        if (c == '-') {
            startWord = true;
            continue;
        }
        out += startWord ? upper(c) : c;
        startWord = false;
    }
    return out;
}

// "StateChanged" -> "state-changed"
std::string dashed(std::string_view camelCase) {
    std::string out;
    for (size_t i = 0; i < camelCase.size(); ++i) {
        const char c = camelCase[i];
        // Index 0 gets no dash, so "Object" becomes "object" and not "-object".
        if (std::isupper(static_cast<unsigned char>(c)) && i > 0)
            out += '-';
        out += lowerChar(c);
    }
    return out;
}

} // namespace

std::optional<AtspiEventSignal> atspiEventSignal(std::string_view type) {
    const size_t first = type.find(':');
    if (first == std::string_view::npos || first == 0)
        return std::nullopt;
    const std::string_view category = type.substr(0, first);
    std::string_view rest = type.substr(first + 1);
    const size_t second = rest.find(':');
    // Without a second colon the length is npos and the kind is the whole rest. In
    // "state-changed:focused" the colon is at 13, which leaves "state-changed".
    const std::string_view kind = rest.substr(0, second);
    if (kind.empty())
        return std::nullopt;
    AtspiEventSignal signal{std::string(kEventPrefix) + camel(category), camel(kind), {}};
    // Later colons stay inside the detail, because only the first two split.
    if (second != std::string_view::npos)
        signal.detail = std::string(rest.substr(second + 1));
    return signal;
}

std::optional<std::string> atspiEventType(std::string_view interface, std::string_view member,
                                          std::string_view detail) {
    // The bare prefix is refused too, since it would give an empty category.
    if (!interface.starts_with(kEventPrefix) || interface.size() == kEventPrefix.size() || member.empty())
        return std::nullopt;
    std::string type = dashed(interface.substr(kEventPrefix.size())) + ':' + dashed(member);
    if (!detail.empty())
        type += ':' + std::string(detail);
    return type;
}

} // namespace kv::platform
