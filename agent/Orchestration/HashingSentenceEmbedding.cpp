/*
 * Builds a vector from the words and character trigrams of a text, with no model. Each feature is
 * hashed to one bucket and adds 1 or -1 there, and the sums are finally scaled to unit length.
 * Nothing is kept between calls, so they can run at the same time.
 */
#include "agent/Orchestration/HashingSentenceEmbedding.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdint>

namespace kv::agent {

namespace {

// Both parts run through one hash, so the prefix keeps the word "cat" ("w:cat") apart from the
// trigram "cat" ("t:cat").
uint64_t fnv1a(std::string_view kind, std::string_view feature) {
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](std::string_view bytes) {
        for (unsigned char byte : bytes) {
            hash ^= byte;
            hash *= 1099511628211ull;
        }
    };
    mix(kind);
    mix(feature);
    return hash;
}

void addFeature(std::vector<double>& sums, std::string_view kind, std::string_view feature) {
    const uint64_t hash = fnv1a(kind, feature);
    // The bucket from the low bits, the sign from the top bit, so the two do not go together.
    const std::size_t bucket = hash % HashingSentenceEmbedding::buckets;
    sums[bucket] += (hash >> 63) ? -1.0 : 1.0;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The lower-cased words: runs of letters and digits.
std::vector<icu::UnicodeString> words(std::string_view text) {
    icu::UnicodeString lower =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    lower.toLower(icu::Locale::getRoot());
    std::vector<icu::UnicodeString> out;
    icu::UnicodeString current;
    for (int32_t i = 0; i < lower.length();) {
        const UChar32 c = lower.char32At(i);
        // Steps one or two UTF-16 units, so a surrogate pair is read as one character.
        i += U16_LENGTH(c);
        // Combining marks stay in the word; otherwise an "e" followed by a separate accent would
        // end it.
        if (u_isalnum(c) || u_charType(c) == U_NON_SPACING_MARK) {
            current.append(c);
        } else if (!current.isEmpty()) {
            out.push_back(current);
            current.remove();
        }
    }
    // The last word has no separator after it to push it out.
    if (!current.isEmpty())
        out.push_back(current);
    return out;
}

} // namespace

std::optional<std::vector<double>> HashingSentenceEmbedding::vector(std::string_view text) const {
    if (text.empty())
        return std::nullopt;
    std::vector<double> sums(buckets, 0.0);
    for (const auto& word : words(text)) {
        addFeature(sums, "w:", utf8(word));
        // The marks make word edges count: "cat" gives "<ca", "cat" and "at>". Even the one-letter
        // word "a" gives a trigram, "<a>".
        icu::UnicodeString bounded("<");
        bounded.append(word).append(UChar32('>'));
        std::vector<UChar32> points;
        for (int32_t i = 0; i < bounded.length();) {
            const UChar32 c = bounded.char32At(i);
            points.push_back(c);
            i += U16_LENGTH(c);
        }
        for (std::size_t i = 0; i + 3 <= points.size(); ++i) {
            icu::UnicodeString trigram;
            trigram.append(points[i]).append(points[i + 1]).append(points[i + 2]);
            addFeature(sums, "t:", utf8(trigram));
        }
    }
    double norm = 0;
    for (double v : sums)
        norm += v * v;
    // Reached when the text has no words, such as "?!", or when all signs cancel. The sums are
    // whole numbers, so comparing with exact zero works, and it prevents a division by zero.
    if (norm == 0)
        return std::nullopt;
    norm = std::sqrt(norm);
    for (double& v : sums)
        v /= norm;
    return sums;
}

} // namespace kv::agent
