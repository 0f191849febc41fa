#include "app/control/controllers/TypedTextCheck.h"

#include "agent/Core/ValueText.h"
#include "agent/Utilities/StringUtilities.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>

namespace kv::app {
namespace {

// The text's letters and digits, lower case: ASCII blanks and punctuation dropped, every other
// character (accented letters, other scripts) kept.
std::string essentials(const std::string& text) {
    std::string kept;
    for (const char c : agent::unicodeLowercased(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || std::isalnum(byte))
            kept += c;
    }
    return kept;
}

} // namespace

TextDifference characterDifference(const std::string& from, const std::string& to) {
    // Longest common subsequence over bytes, between the common prefix and suffix (an edit of a field
    // usually touches one place). Past a bound on the table the middle counts as removed and inserted
    // whole: values of any length cost bounded memory.
    constexpr std::size_t maxTableCells = 4u << 20;
    std::size_t prefix = 0;
    while (prefix < from.size() && prefix < to.size() && from[prefix] == to[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < from.size() - prefix && suffix < to.size() - prefix &&
           from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix])
        ++suffix;
    const std::size_t n = from.size() - prefix - suffix, m = to.size() - prefix - suffix;
    TextDifference difference;
    if ((n + 1) * (m + 1) > maxTableCells) {
        for (std::size_t i = 0; i < n; ++i)
            difference.removals.push_back(prefix + i);
        for (std::size_t j = 0; j < m; ++j)
            difference.insertions.push_back(prefix + j);
        return difference;
    }
    const auto a = [&](std::size_t i) { return from[prefix + i]; };
    const auto b = [&](std::size_t j) { return to[prefix + j]; };
    std::vector<uint32_t> table((n + 1) * (m + 1), 0);
    const auto cell = [&](std::size_t i, std::size_t j) -> uint32_t& { return table[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            cell(i, j) = a(i) == b(j) ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
    std::size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a(i) == b(j)) {
            ++i;
            ++j;
        } else if (j < m && (i == n || cell(i, j + 1) >= cell(i + 1, j))) {
            difference.insertions.push_back(prefix + j++);
        } else {
            difference.removals.push_back(prefix + i++);
        }
    }
    return difference;
}

bool isInPlaceEdit(const TextDifference& difference) {
    const std::set<std::size_t> removals(difference.removals.begin(), difference.removals.end());
    return std::all_of(difference.insertions.begin(), difference.insertions.end(),
                       [&](std::size_t offset) { return removals.count(offset) > 0; });
}

bool keepsTypedText(const std::string& meant, const std::string& held) {
    // A field that changes characters where they stand (upper-cases them, swaps one for another).
    const auto difference = characterDifference(meant, held);
    if (isInPlaceEdit(difference) && difference.insertions.size() == difference.removals.size())
        return true;
    const std::string wanted = essentials(meant);
    const std::string there = essentials(held);
    std::size_t next = 0;
    for (const char c : there)
        if (next < wanted.size() && wanted[next] == c)
            ++next;
    return next == wanted.size();
}

std::string typedTextRefusal(const std::string& typed, const std::string& field, const std::string& held) {
    const std::string holds = held.empty() ? "nothing" : agent::quotedText(held);
    return "Typed " + agent::quotedText(typed) + " into " + agent::quotedText(field) +
           ", but the field holds " + holds + ": the page did not keep the text";
}

} // namespace kv::app
