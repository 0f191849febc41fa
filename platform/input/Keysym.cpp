/*
 * Converts between characters, X keysyms and UTF-8 text, with libxkbcommon supplying the keysym
 * tables. Text is decoded to code points, which keysymForCharacter turns into symbols; the name
 * and description helpers produce readable forms. The functions keep no state between calls.
 */
#include "platform/input/Keysym.h"

#include <xkbcommon/xkbcommon.h>

#include <cstdio>

namespace kv::platform {

Keysym keysymForCharacter(char32_t character) {
    switch (character) {
    case U'\n':
    case U'\r':
        return keysym::Return;
    case U'\t':
        return keysym::Tab;
    case U'\b':
        return keysym::BackSpace;
    default:
        break;
    }
    // Return, Tab and BackSpace were handled above; the other control characters below space,
    // delete and values past the Unicode range yield no symbol.
    if (character < 0x20 || character == 0x7f || character > 0x10ffff)
        return keysym::NoSymbol;
    return xkb_utf32_to_keysym(uint32_t(character));
}

char32_t characterForKeysym(Keysym keysym) {
    return char32_t(xkb_keysym_to_utf32(keysym));
}

std::string keysymName(Keysym keysym) {
    char buffer[64];
    int n = xkb_keysym_get_name(keysym, buffer, sizeof buffer);
    if (n <= 0) {
        std::snprintf(buffer, sizeof buffer, "0x%x", unsigned(keysym));
        return buffer;
    }
    return buffer;
}

std::vector<char32_t> decodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that
        // cannot start a sequence, such as 0xa9.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A sequence cut off by the end of the text is replaced here, before the loop below could
        // read past it.
        if (extra < 0 || i + size_t(extra) >= text.size()) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
        bool valid = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((cc & 0xc0) != 0x80) {
                valid = false;
                break;
            }
            // Each continuation byte adds six bits: for e2 82 ac, cp goes from 2 to 0x82 to
            // 0x20ac.
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (!valid) {
            out.push_back(0xfffd);
            // Skips only the lead byte, so c3 41 gives U+FFFD and then A rather than losing the A.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += size_t(extra) + 1;
    }
    return out;
}

std::string encodeUtf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xc0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += char(0xe0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    } else {
        out += char(0xf0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3f));
        out += char(0x80 | ((cp >> 6) & 0x3f));
        out += char(0x80 | (cp & 0x3f));
    }
    return out;
}

std::string describeCharacter(char32_t character) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(character));
    // A control character has no visible form, so a bell reads just U+0007.
    if (character < 0x20 || character == 0x7f)
        return code;
    return encodeUtf8(character) + " (" + code + ")";
}

} // namespace kv::platform
