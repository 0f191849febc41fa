/*
 * Percent-escapes text for two places, byte by byte, so a character of several bytes becomes
 * several escapes. The header form keeps printable ASCII except "%" and is limited in length; the
 * path form keeps only unreserved characters and has no limit.
 */
#include "app/services/server/HeaderValue.h"

#include <cctype>

namespace kv::app {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

void appendEscape(std::string& out, unsigned char byte) {
    // The upper four bits pick the first digit and the lower four the second: 0xE9 gives "%E9".
    out += '%';
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0x0F];
}

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

} // namespace

std::string sanitizedHeaderValue(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), maxHeaderValueBytes));
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool control = byte < 0x20 || byte == 0x7F;
        // Dropping control bytes keeps a line break from ending the header early.
        if (control)
            continue;
        // "%" is escaped too, so a literal "%41" becomes "%2541" and cannot be mistaken for an
        // escape.
        const std::size_t needed = (byte >= 0x80 || byte == '%') ? 3 : 1;
        // The room is checked for the whole escape, so none is cut in half.
        if (out.size() + needed > maxHeaderValueBytes)
            break;
        if (needed == 3)
            appendEscape(out, byte);
        else
            out += ch;
    }
    return out;
}

std::string percentEncodedPathSegment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (isUnreserved(byte))
            out += ch;
        else
            appendEscape(out, byte);
    }
    return out;
}

} // namespace kv::app
