#include "agent/Utilities/BoWPairedJaccard.h"

#include "agent/Utilities/StringUtilities.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kv::agent::BoWPairedJaccard {

std::vector<std::string> tokenize(std::string_view text) {
    const std::string lower = unicodeLowercased(text);
    std::vector<std::string> words;
    std::string current;
    int32_t i = 0;
    const int32_t length = int32_t(lower.size());
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(lower.data(), i, length, c);
        // Blanks are space and tab (line breaks stay inside words); punctuation is Unicode's.
        const bool separator = c == ' ' || c == '\t' || (c >= 0 && u_ispunct(c));
        if (separator) {
            if (!current.empty())
                words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(lower, size_t(start), size_t(i - start));
        }
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

} // namespace kv::agent::BoWPairedJaccard
