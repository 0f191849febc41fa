/*
 * Filters saved actions by the words of a query, then picks the best of those whose title begins
 * with the query. matchSavedActions lower-cases the query, keeps the word matches in candidate
 * order, and narrows them to prefix matches in one or two passes. The prefix lists are pointers
 * into result.matched, so that list must not change once they are made. extendsQuery stands apart
 * and tells whether a new query only continues an earlier one.
 */
#include "app/agents/saved_actions/SavedActionMatching.h"

#include "platform/core/Graphemes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

namespace {

std::vector<std::string> queryWords(const std::string& lowerQuery) {
    std::vector<std::string> words;
    std::size_t start = 0;
    // Runs of blanks give no empty words: "a  b" yields "a" and "b". After a trailing blank, start
    // equals the size, find returns npos and the loop ends.
    while (start <= lowerQuery.size()) {
        const auto blank = lowerQuery.find(' ', start);
        const auto end = blank == std::string::npos ? lowerQuery.size() : blank;
        if (end > start)
            words.push_back(lowerQuery.substr(start, end - start));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return words;
}

bool matchesWords(const SavedActionEntry& entry, const std::vector<std::string>& words) {
    // Tested before the rating, so with no words even negatively rated entries match. A query of
    // blanks alone also ends up here.
    if (words.empty())
        return true;
    if (entry.action.rating < 0)
        return false;
    return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
        return entry.lowerTitle.find(word) != std::string::npos;
    });
}

enum class Bound { withLength, without };

std::vector<const SavedActionRef*> prefixMatches(const SavedActionList& matched,
                                                 const std::string& lowerQuery, std::size_t queryLength,
                                                 Bound bound) {
    std::vector<const SavedActionRef*> kept;
    for (const auto& entry : matched) {
        if (!entry->lowerTitle.starts_with(lowerQuery))
            continue;
        // For a query of 2 characters, titles of up to 21 characters stay and one of 22 is left
        // out.
        if (bound == Bound::withLength && entry->titleLength >= queryLength + 20)
            continue;
        kept.push_back(&entry);
    }
    return kept;
}

} // namespace

bool extendsQuery(std::string_view query, std::string_view previous) {
    if (!query.starts_with(previous))
        return false;
    if (previous.empty() || query.size() == previous.size())
        return true;
    // The boundary after previous must be a character boundary of query.
    std::size_t offset = 0;
    // Walks whole clusters until the end of previous is reached or passed. With previous "e" and a
    // query of "e" plus a two-byte combining accent, the first cluster takes offset from 0 to 3,
    // past 1, so the answer is false.
    for (const auto& cluster : platform::graphemeClusters(query)) {
        if (offset == previous.size())
            return true;
        if (offset > previous.size())
            return false;
        offset += cluster.size();
    }
    return offset == previous.size();
}

SavedActionMatch matchSavedActions(const SavedActionList& candidates, std::string_view query) {
    SavedActionMatch result;
    const auto lowerQuery = lowerCased(query);
    const auto words = queryWords(lowerQuery);
    result.matched.reserve(words.empty() ? candidates.size() : 0);
    for (const auto& entry : candidates)
        if (matchesWords(*entry, words))
            result.matched.push_back(entry);

    const auto queryLength = platform::graphemeCount(query);
    auto prefixes = prefixMatches(result.matched, lowerQuery, queryLength, Bound::withLength);
    result.prefixMatches = prefixes.size();
    // Empty optionals mean that no prefix match was found, which also lets the widening below
    // happen.
    std::optional<int> topRating;
    std::optional<float> topScore;
    for (const auto* entry : prefixes) {
        topRating = std::max(topRating.value_or((*entry)->action.rating), (*entry)->action.rating);
        topScore = std::max(topScore.value_or((*entry)->action.score), (*entry)->action.score);
    }
    // Three short matches rated 0 with a top score of 0.3 are widened; a single one rated 1, or
    // scored 0.5, keeps the length bound.
    if (topRating.value_or(0) != 1 && prefixes.size() < 10 && (!topScore || *topScore < 0.5f))
        prefixes = prefixMatches(result.matched, lowerQuery, queryLength, Bound::without);
    result.finalPrefixMatches = prefixes.size();

    int bestRating = 0;
    float bestScore = 0;
    // The maxima are taken again because widening may have added entries. Starting from the first
    // entry rather than 0 keeps them right when all values are negative.
    if (!prefixes.empty()) {
        bestRating = (*prefixes.front())->action.rating;
        bestScore = (*prefixes.front())->action.score;
        for (const auto* entry : prefixes) {
            bestRating = std::max(bestRating, (*entry)->action.rating);
            bestScore = std::max(bestScore, (*entry)->action.score);
        }
    }
    // The two maxima may come from different entries: with (rating 1, score 0.2) and (rating 0,
    // score 0.9) nothing holds both, and bestMatch stays null. Exact float comparison works
    // because bestScore is a copy of one entry's score.
    for (const auto* entry : prefixes)
        if ((*entry)->action.score == bestScore && (*entry)->action.rating == bestRating) {
            result.bestMatch = *entry;
            break;
        }
    return result;
}

} // namespace kv::app
