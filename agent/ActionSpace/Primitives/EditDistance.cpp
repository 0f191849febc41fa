/*
 * Counts how many edits turn one text into another, treating as one character what a reader sees
 * as one. Each text is decoded to code points and, if it is valid UTF-8, grouped into grapheme
 * clusters by ICU; otherwise its code points are the characters. Both the distance and the length
 * go through this same split, so a ratio of the two is consistent.
 */
#include "agent/ActionSpace/Primitives/EditDistance.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace kv::agent {

namespace {

// Code points; a byte that starts no valid sequence stands for itself.
std::vector<char32_t> codePoints(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; 0 marks a continuation byte or a value no
        // sequence starts with. For C3 A9, 0xC3 >> 5 is 6, so two bytes: (0x03 << 6) | 0x29 gives
        // U+00E9.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!ok) {
            out.push_back(0xDC00 + c); // a lone byte, kept distinct from real characters
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// Code points of text when it is not valid UTF-8, else its grapheme clusters, each as a key.
std::vector<std::u32string> characters(std::string_view text) {
    std::vector<std::u32string> out;
    const auto points = codePoints(text);
    const bool valid =
        std::none_of(points.begin(), points.end(), [](char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; });
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it;
    UText* ut = nullptr;
    if (valid && !text.empty()) {
        it.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
        if (U_SUCCESS(status) && it)
            it->setText(ut, status);
    }
    if (!valid || text.empty() || U_FAILURE(status) || !it) {
        utext_close(ut);
        for (char32_t c : points)
            out.push_back(std::u32string(1, c));
        return out;
    }
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // Break positions in a UTF-8 UText are byte offsets, which is why they can cut the string
        // view directly.
        auto piece = codePoints(text.substr(std::size_t(start), std::size_t(end - start)));
        out.emplace_back(piece.begin(), piece.end());
    }
    utext_close(ut);
    return out;
}

} // namespace

std::size_t characterCount(std::string_view text) {
    return characters(text).size();
}

std::size_t levenshteinDistance(std::string_view a, std::string_view b) {
    const auto s = characters(a);
    const auto t = characters(b);
    if (s.empty())
        return t.size();
    if (t.empty())
        return s.size();
    // Two rows suffice: previous[j] is the distance from the first i - 1 characters of s to the
    // first j of t.
    std::vector<std::size_t> previous(t.size() + 1), current(t.size() + 1);
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= s.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= t.size(); ++j) {
            std::size_t substitution = previous[j - 1] + (s[i - 1] == t[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // The finished row becomes previous, so the result is read from there after the last pass.
        std::swap(previous, current);
    }
    return previous[t.size()];
}

} // namespace kv::agent
