/*
 * Picks the saved texts that best fit a task by counting shared words. The task and the entries go
 * through the same word splitter, so their sets compare directly; entries with a hit are sorted by
 * score, and the best are copied out up to the limit.
 */
#include "backend/store/KnowledgeRanking.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace kv::backend {
namespace {

std::set<std::string> wordsOf(std::string_view text) {
    std::set<std::string> words;
    std::string word;
    const auto flush = [&] {
        // Size counts bytes: "a" is dropped, while a lone two-byte letter such as "é" stays.
        if (word.size() > 1)
            words.insert(word);
        word.clear();
    };
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || byte >= 0x80)
            word += char(std::tolower(byte));
        else
            flush();
    }
    // The last word has no separator behind it to flush it.
    flush();
    return words;
}

std::size_t shared(const std::set<std::string>& task, const std::set<std::string>& words) {
    return std::count_if(words.begin(), words.end(), [&](const auto& word) { return task.contains(word); });
}

} // namespace

std::vector<std::string> rankKnowledge(std::string_view task, const std::vector<KnowledgeText>& entries,
                                       std::size_t limit) {
    const auto taskWords = wordsOf(task);
    struct Scored {
        std::size_t score;
        const std::string* text;
    };
    std::vector<Scored> scored;
    for (const auto& entry : entries) {
        // Task "book cheap flight", knowledge "cheap flight", context "book": 2 * 2 + 1 = 5.
        const std::size_t score =
            2 * shared(taskWords, wordsOf(entry.knowledge)) + shared(taskWords, wordsOf(entry.context));
        if (score > 0)
            scored.push_back({score, &entry.knowledge});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.score > b.score; });
    std::vector<std::string> best;
    for (std::size_t i = 0; i < scored.size() && i < limit; ++i)
        best.push_back(*scored[i].text);
    return best;
}

} // namespace kv::backend
