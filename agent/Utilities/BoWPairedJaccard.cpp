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

std::vector<std::string> unicodeWords(std::string_view text) {
    // Text that is not valid UTF-8 comes back unchanged; its bad bytes stay inside words.
    const std::string lower = unicodeLowercased(text);
    std::vector<std::string> words;
    std::string current;
    int32_t i = 0;
    const auto length = int32_t(lower.size());
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(lower.data(), i, length, c);
        if (isSeparator(c))
            flush(current, words);
        else
            current.append(lower, std::size_t(start), std::size_t(i - start));
    }
    flush(current, words);
    return words;
}

// The distinct tokens, sorted.
std::vector<std::string> tokenSet(std::vector<std::string> tokens) {
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

std::size_t sharedCount(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t shared = 0;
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

std::vector<RankedCandidate> rankWith(Tokenizer tokenize, Scorer score,
                                      const std::vector<std::string>& candidates, std::string_view query,
                                      std::size_t topK) {
    const auto querySet = tokenSet(tokenize(query));
    std::vector<RankedCandidate> records;
    records.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        records.push_back({candidates[i], score(tokenSet(tokenize(candidates[i])), querySet), i});
    return rankRecords(std::move(records), topK);
}

// Top-down merge of [begin, end) through scratch; the right record moves ahead only when it ranks
// strictly before the left one, which keeps equal and incomparable records in their order.
void mergeSort(std::vector<RankedCandidate>& records, std::vector<RankedCandidate>& scratch,
               std::size_t begin, std::size_t end) {
    if (end - begin < 2)
        return;
    const std::size_t middle = begin + (end - begin) / 2;
    mergeSort(records, scratch, begin, middle);
    mergeSort(records, scratch, middle, end);
    std::size_t left = begin, right = middle, out = begin;
    while (left < middle && right < end) {
        if (ranksBefore(records[right].scores, records[left].scores))
            scratch[out++] = std::move(records[right++]);
        else
            scratch[out++] = std::move(records[left++]);
    }
    while (left < middle)
        scratch[out++] = std::move(records[left++]);
    while (right < end)
        scratch[out++] = std::move(records[right++]);
    for (std::size_t k = begin; k < end; ++k)
        records[k] = std::move(scratch[k]);
}

} // namespace

bool ranksBefore(const MatchScores& x, const MatchScores& y) {
    return x.first > y.first || (x.first == y.first && x.second > y.second);
}

std::vector<RankedCandidate> rankRecords(std::vector<RankedCandidate> records, std::size_t topK) {
    std::vector<RankedCandidate> scratch(records.size());
    mergeSort(records, scratch, 0, records.size());
    if (records.size() > topK)
        records.resize(topK);
    return records;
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
