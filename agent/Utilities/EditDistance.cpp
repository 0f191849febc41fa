/*
 * Fills a two-row dynamic programming table over grapheme clusters, so replacing a letter together
 * with its combining accent costs one edit, not two.
 */
#include "agent/Utilities/EditDistance.h"

#include "platform/core/Graphemes.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace kv::agent {

std::size_t characterCount(std::string_view text) {
    return platform::graphemeCount(text);
}

std::size_t levenshteinDistance(std::string_view a, std::string_view b) {
    const auto s = platform::graphemeClusters(a);
    const auto t = platform::graphemeClusters(b);
    if (s.empty())
        return t.size();
    if (t.empty())
        return s.size();
    // previous holds the distances from the first i-1 clusters of s to each prefix of t. For "ab"
    // against "b" the rows are 0 1, then 1 1, then 2 1, so the result is 1.
    std::vector<std::size_t> previous(t.size() + 1), current(t.size() + 1);
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= s.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= t.size(); ++j) {
            std::size_t substitution = previous[j - 1] + (s[i - 1] == t[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[t.size()];
}

} // namespace kv::agent
