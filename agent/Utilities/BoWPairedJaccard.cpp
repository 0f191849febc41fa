#include "agent/Utilities/BoWPairedJaccard.h"

#include "agent/Utilities/StringUtilities.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>

namespace kv::agent {

namespace {

bool isSeparator(UChar32 c) {
    if (c == '\t')
        return true;
    if (c < 0)
        return false;
    return u_charType(c) == U_SPACE_SEPARATOR || u_ispunct(c);
}

// The separators among the ASCII characters, read once from the same categories.
const std::array<bool, 128>& asciiSeparators() {
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> t{};
        for (UChar32 c = 0; c < 128; ++c)
            t[std::size_t(c)] = isSeparator(c);
        return t;
    }();
    return table;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void flush(std::string& current, std::vector<std::string>& words) {
    if (!current.empty())
        words.push_back(std::move(current));
    current.clear();
}

std::vector<std::string> asciiWords(std::string_view text) {
    const auto& separators = asciiSeparators();
    std::vector<std::string> words;
    std::string current;
    for (char ch : text) {
        if (separators[static_cast<unsigned char>(ch)]) {
            flush(current, words);
        } else {
            current.push_back(ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch);
        }
    }
    flush(current, words);
    return words;
}

// Whether lower-casing the text code point by code point gives its full lower-casing: true unless it
// holds U+0130 (the one character whose lower case is two code points) or a capital sigma (whose lower
// case depends on its place in the word), or is no valid UTF-8.
bool lowersPerCodePoint(std::string_view text) {
    int32_t i = 0;
    const auto length = int32_t(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0 || c == 0x0130 || c == 0x03A3)
            return false;
    }
    return true;
}

std::vector<std::string> unicodeWords(std::string_view text) {
    // Full lower-casing first where a code point's own lower case would differ from it. Text that is
    // not valid UTF-8 comes back unchanged, its bad bytes staying inside words.
    const bool perCodePoint = lowersPerCodePoint(text);
    const std::string lower = perCodePoint ? std::string() : unicodeLowercased(text);
    const std::string_view source = perCodePoint ? text : std::string_view(lower);
    std::vector<std::string> words;
    std::string current;
    int32_t i = 0;
    const auto length = int32_t(source.size());
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(source.data(), i, length, c);
        if (c >= 0 && c < 0x80) {
            if (asciiSeparators()[std::size_t(c)])
                flush(current, words);
            else
                current.push_back(perCodePoint && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c));
        } else if (isSeparator(c)) {
            flush(current, words);
        } else if (perCodePoint) {
            const UChar32 lowered = u_tolower(c);
            char buffer[U8_MAX_LENGTH];
            int32_t size = 0;
            U8_APPEND_UNSAFE(buffer, size, lowered);
            current.append(buffer, std::size_t(size));
        } else {
            current.append(source, std::size_t(start), std::size_t(i - start));
        }
    }
    flush(current, words);
    return words;
}

// Up to this many tokens, sets are kept in order of occurrence and searched linearly (cheaper than
// sorting a short description's words); longer ones are sorted.
constexpr std::size_t kSmallSet = 24;

// The distinct tokens: in order of occurrence for a short list, sorted for a long one.
std::vector<std::string> tokenSet(std::vector<std::string> tokens) {
    if (tokens.size() > kSmallSet) {
        std::sort(tokens.begin(), tokens.end());
        tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
        return tokens;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (std::find(tokens.begin(), tokens.begin() + std::ptrdiff_t(kept), tokens[i]) ==
            tokens.begin() + std::ptrdiff_t(kept)) {
            if (kept != i)
                tokens[kept] = std::move(tokens[i]);
            ++kept;
        }
    }
    tokens.resize(kept);
    return tokens;
}

std::size_t sharedCount(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto& small = a.size() <= b.size() ? a : b;
    const auto& large = a.size() <= b.size() ? b : a;
    std::size_t shared = 0;
    if (small.size() <= kSmallSet) {
        for (const auto& token : large)
            shared += std::find(small.begin(), small.end(), token) != small.end();
        return shared;
    }
    // Both are long, hence sorted.
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++shared;
            ++i;
            ++j;
        }
    }
    return shared;
}

// (|A ∩ B| / |B|, |A ∩ B| / |A ∪ B|) as plain divisions: 0 / 0 is NaN.
MatchScores pairedScores(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t shared = sharedCount(a, b);
    const std::size_t unionSize = a.size() + b.size() - shared;
    return {double(shared) / double(b.size()), double(shared) / double(unionSize)};
}

MatchScores jaccardScores(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t shared = sharedCount(a, b);
    return {double(shared) / double(a.size() + b.size() - shared), 0.0};
}

using Tokenizer = std::vector<std::string> (*)(std::string_view);
using Scorer = MatchScores (*)(const std::vector<std::string>&, const std::vector<std::string>&);

// The sort works on scores and positions only; texts are copied for the records kept.
struct Scored {
    MatchScores scores;
    std::size_t index;
};

// Top-down merge of [begin, end) through scratch; the right record moves ahead only when it ranks
// strictly before the left one, which keeps equal and incomparable records in their order.
void mergeSort(std::vector<Scored>& records, std::vector<Scored>& scratch, std::size_t begin,
               std::size_t end) {
    if (end - begin < 2)
        return;
    const std::size_t middle = begin + (end - begin) / 2;
    mergeSort(records, scratch, begin, middle);
    mergeSort(records, scratch, middle, end);
    std::size_t left = begin, right = middle, out = begin;
    while (left < middle && right < end) {
        if (ranksBefore(records[right].scores, records[left].scores))
            scratch[out++] = records[right++];
        else
            scratch[out++] = records[left++];
    }
    while (left < middle)
        scratch[out++] = records[left++];
    while (right < end)
        scratch[out++] = records[right++];
    std::copy(scratch.begin() + std::ptrdiff_t(begin), scratch.begin() + std::ptrdiff_t(end),
              records.begin() + std::ptrdiff_t(begin));
}

// The positions of the first topK records in ranking order.
std::vector<Scored> rankedScores(std::vector<Scored> scored, std::size_t topK) {
    std::vector<Scored> scratch(scored.size());
    mergeSort(scored, scratch, 0, scored.size());
    if (scored.size() > topK)
        scored.resize(topK);
    return scored;
}

std::vector<RankedCandidate> rankWith(Tokenizer tokenize, Scorer score,
                                      const std::vector<std::string>& candidates, std::string_view query,
                                      std::size_t topK) {
    const auto querySet = tokenSet(tokenize(query));
    std::vector<Scored> scored;
    scored.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        scored.push_back({score(tokenSet(tokenize(candidates[i])), querySet), i});
    std::vector<RankedCandidate> records;
    for (const auto& s : rankedScores(std::move(scored), topK))
        records.push_back({candidates[s.index], s.scores, s.index});
    return records;
}

} // namespace

bool ranksBefore(const MatchScores& x, const MatchScores& y) {
    return x.first > y.first || (x.first == y.first && x.second > y.second);
}

std::vector<RankedCandidate> rankRecords(std::vector<RankedCandidate> records, std::size_t topK) {
    std::vector<Scored> scored;
    scored.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        scored.push_back({records[i].scores, i});
    std::vector<RankedCandidate> ranked;
    for (const auto& s : rankedScores(std::move(scored), topK))
        ranked.push_back(std::move(records[s.index]));
    return ranked;
}

std::vector<std::string> BoWPairedJaccard::tokenize(std::string_view text) {
    return isAscii(text) ? asciiWords(text) : unicodeWords(text);
}

MatchScores BoWPairedJaccard::similarity(std::string_view first, std::string_view second) {
    return pairedScores(tokenSet(tokenize(first)), tokenSet(tokenize(second)));
}

std::vector<RankedCandidate> BoWPairedJaccard::rank(const std::vector<std::string>& candidates,
                                                    std::string_view query, std::size_t topK) {
    return rankWith(&BoWPairedJaccard::tokenize, &pairedScores, candidates, query, topK);
}

std::vector<std::string> BoTPairedJaccard::tokenize(std::string_view text) {
    std::string spaced;
    spaced.reserve(text.size() + text.size() / 4);
    for (char ch : text) {
        if (ch >= 'A' && ch <= 'Z')
            spaced.push_back(' ');
        spaced.push_back(ch);
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(spaced);
    int32_t begin = 0, end = u.length();
    while (begin < end && u_isUWhiteSpace(u.char32At(begin)))
        begin = u.moveIndex32(begin, 1);
    while (end > begin && u_isUWhiteSpace(u.char32At(u.moveIndex32(end, -1))))
        end = u.moveIndex32(end, -1);
    u = icu::UnicodeString(u, begin, end - begin);

    // One word iterator per thread: making one costs far more than a short text's segmentation.
    thread_local std::unique_ptr<icu::BreakIterator> words = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    std::vector<std::string> tokens;
    if (!words)
        return tokens;
    words->setText(u);
    int32_t start = words->first();
    for (int32_t stop = words->next(); stop != icu::BreakIterator::DONE; start = stop, stop = words->next()) {
        if (words->getRuleStatus() < UBRK_WORD_NONE_LIMIT)
            continue;
        std::string token;
        u.tempSubStringBetween(start, stop).toUTF8String(token);
        tokens.push_back(std::move(token));
    }
    return tokens;
}

MatchScores BoTPairedJaccard::similarity(std::string_view first, std::string_view second) {
    return pairedScores(tokenSet(tokenize(first)), tokenSet(tokenize(second)));
}

std::vector<RankedCandidate> BoTPairedJaccard::rank(const std::vector<std::string>& candidates,
                                                    std::string_view query, std::size_t topK) {
    return rankWith(&BoTPairedJaccard::tokenize, &pairedScores, candidates, query, topK);
}

MatchScores BoWJaccard::similarity(std::string_view first, std::string_view second) {
    return jaccardScores(tokenSet(BoWPairedJaccard::tokenize(first)),
                         tokenSet(BoWPairedJaccard::tokenize(second)));
}

std::vector<RankedCandidate> BoWJaccard::rank(const std::vector<std::string>& candidates,
                                              std::string_view query, std::size_t topK) {
    return rankWith(&BoWPairedJaccard::tokenize, &jaccardScores, candidates, query, topK);
}

} // namespace kv::agent
