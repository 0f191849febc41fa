/*
 * Rests the validity check, the repair and the tail search on one routine, sequenceLength, which
 * tells a whole character, an ill-formed start and a start that ran out of bytes apart. It reads
 * the first byte unchecked, so its callers pass at least one.
 */
#include "platform/core/Utf8.h"

namespace kv::platform::utf8 {
namespace {

// Length of the well-formed sequence at the start of s (0 when ill-formed); sets *incomplete when the
// bytes present are a valid but unfinished prefix.
std::size_t sequenceLength(std::string_view s, bool* incomplete) {
    *incomplete = false;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return 1;
    std::size_t need = 0;
    // These bound the second byte only. After E0 and F0 the raised minimum shuts out overlong
    // forms, after ED the lowered maximum shuts out surrogates, and after F4 it stops at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= s.size()) {
            *incomplete = true;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h)
            return 0;
    }
    return need;
}

// Bytes of the maximal invalid subpart at the start of s (at least 1).
std::size_t invalidSubpart(std::string_view s) {
    // Grows while the longer prefix is still an unfinished character: for E2 96 61 it reaches 2 at
    // E2 96, and 61 then breaks it, so two bytes share one replacement.
    std::size_t n = 1;
    while (n < s.size()) {
        bool incomplete = false;
        std::string_view prefix = s.substr(0, n + 1);
        if (sequenceLength(prefix, &incomplete) == 0 && !incomplete)
            break;
        if (!incomplete)
            break;
        ++n;
    }
    return n;
}

} // namespace

bool isValid(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool incomplete = false;
        const std::size_t n = sequenceLength(bytes.substr(i), &incomplete);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string repaired(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool incomplete = false;
        const std::size_t n = sequenceLength(bytes.substr(i), &incomplete);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // An incomplete sequence reaches to the end of the input, so the whole rest becomes
            // one replacement and the loop ends.
            i += incomplete ? bytes.size() - i : invalidSubpart(bytes.substr(i));
        }
    }
    return out;
}

std::size_t incompleteTail(std::string_view bytes) {
    const std::size_t limit = bytes.size() < 3 ? bytes.size() : 3;
    // A tail starting with a continuation byte is ill-formed, not incomplete, so the search goes
    // on: F0 9F 98 fails at 1 and 2 and returns 3.
    for (std::size_t k = 1; k <= limit; ++k) {
        const std::string_view tail = bytes.substr(bytes.size() - k);
        bool incomplete = false;
        if (sequenceLength(tail, &incomplete) == 0 && incomplete)
            return k;
    }
    return 0;
}

} // namespace kv::platform::utf8
