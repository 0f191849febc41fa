/*
 * Decides whether a field kept a typed text by reducing both texts to lower-case letters and
 * digits and looking for the first, in order, within the second; it also words the failure.
 */
#include "agent/Control/TypedTextCheck.h"

#include "agent/Core/ValueText.h"
#include "agent/Utilities/StringUtilities.h"

#include <cctype>

namespace kv::agent {
namespace {

// The text's letters and digits, lower case: ASCII blanks and punctuation dropped, every other
// character (accented letters, other scripts) kept.
std::string essentials(const std::string& text) {
    std::string kept;
    for (const char c : unicodeLowercased(text)) {
        // std::isalnum is undefined for negative values, which a plain char may hold for bytes
        // from 0x80 up.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || std::isalnum(byte))
            kept += c;
    }
    return kept;
}

} // namespace

bool keepsTypedText(const std::string& meant, const std::string& held) {
    const std::string wanted = essentials(meant);
    const std::string there = essentials(held);
    // Counts the wanted characters found so far. "5551234" against "555-12" stops at 5 of 7 and
    // fails; an empty text passes at once.
    std::size_t next = 0;
    for (const char c : there)
        if (next < wanted.size() && wanted[next] == c)
            ++next;
    return next == wanted.size();
}

std::string typedTextRefusal(const std::string& typed, const std::string& field, const std::string& held) {
    const std::string holds = held.empty() ? "nothing" : quotedText(held);
    return "Typed " + quotedText(typed) + " into " + quotedText(field) + ", but the field holds " + holds +
           ": it did not keep the text";
}

} // namespace kv::agent
