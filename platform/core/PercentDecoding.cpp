/*
 * Decodes percent escapes in two ways that share one escape reader. The strict form gives up on
 * the first bad escape, while the lenient form keeps its "%" as plain text and goes on.
 */
#include "platform/core/PercentDecoding.h"

namespace kv::platform {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The byte of the escape at `at`, which starts with "%"; -1 when it is no escape.
int escapedByte(std::string_view text, std::size_t at) {
    // Two characters must follow the "%": for "%4", 0 + 2 >= 2 stops a read past the end.
    if (at + 2 >= text.size())
        return -1;
    const int high = hexValue(text[at + 1]);
    const int low = hexValue(text[at + 2]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int byte = escapedByte(text, i);
        // Rejects %00 along with broken escapes, so no escape can put a NUL into the result.
        if (byte <= 0)
            return std::nullopt;
        out += char(byte);
        i += 2;
    }
    return out;
}

std::string percentDecodedLeniently(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Here 0 counts as a byte, so %00 is decoded to a NUL, unlike above.
        const int byte = text[i] == '%' ? escapedByte(text, i) : -1;
        if (byte < 0) {
            out += text[i];
            continue;
        }
        out += char(byte);
        i += 2;
    }
    return out;
}

} // namespace kv::platform
