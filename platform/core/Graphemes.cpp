/*
 * Finds cluster boundaries as byte offsets with an ICU character iterator, then counts them or
 * cuts the text at them. The public functions check for valid UTF-8 before asking for boundaries
 * and otherwise count single bytes, as they do for the list and the count when ICU fails. Clipping
 * builds on the prefix and count functions, so it never splits a cluster of valid text while ICU
 * works.
 */
#include "platform/core/Graphemes.h"

#include "platform/core/Utf8.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace kv::platform {
namespace {

// Byte offsets of the cluster boundaries of valid UTF-8 text, at most limit + 1 of them (the first is 0).
std::vector<std::size_t> boundaries(std::string_view text, std::size_t limit) {
    std::vector<std::size_t> out;
    UErrorCode status = U_ZERO_ERROR;
    // Opened over the caller's bytes without copying them, and closed on both return paths below.
    UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
    // Making an iterator loads its rules: each thread makes one and keeps it.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode made = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), made));
        // A failed creation leaves null for the rest of the thread's life, and each call then
        // returns no boundaries.
        return U_SUCCESS(made) ? std::move(it) : nullptr;
    }();
    icu::BreakIterator* it = iterator.get();
    if (U_SUCCESS(status) && it)
        it->setText(ut, status);
    if (U_FAILURE(status) || !it) {
        utext_close(ut);
        return out;
    }
    // n clusters have n + 1 boundaries, the last being the text's size; stopping at limit + 1
    // spares a short prefix from scanning a long text.
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE && out.size() <= limit; b = it->next())
        out.push_back(std::size_t(b));
    utext_close(ut);
    return out;
}

std::vector<std::string> bytesOf(std::string_view text) {
    std::vector<std::string> out;
    for (char c : text)
        out.emplace_back(1, c);
    return out;
}

} // namespace

std::vector<std::string> graphemeClusters(std::string_view text) {
    if (text.empty())
        return {};
    if (!utf8::isValid(text))
        return bytesOf(text);
    const auto b = boundaries(text, std::numeric_limits<std::size_t>::max() - 1);
    // Non-empty text has at least two boundaries, so fewer means that ICU failed.
    if (b.size() < 2)
        return bytesOf(text);
    std::vector<std::string> out;
    out.reserve(b.size() - 1);
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        out.emplace_back(text.substr(b[i], b[i + 1] - b[i]));
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    if (text.empty())
        return 0;
    if (!utf8::isValid(text))
        return text.size();
    const auto b = boundaries(text, std::numeric_limits<std::size_t>::max() - 1);
    return b.empty() ? text.size() : b.size() - 1;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    if (text.size() <= count) // no more clusters than bytes
        return std::string(text);
    if (!utf8::isValid(text))
        return std::string(text.substr(0, std::min(count, text.size())));
    const auto b = boundaries(text, count);
    // Cluster number count ends at b[count]; without that entry the text has fewer clusters, or
    // there are no boundaries at all, and it is returned whole.
    if (b.size() <= count)
        return std::string(text);
    return std::string(text.substr(0, b[count]));
}

std::string clippedAtWord(std::string_view text, std::size_t count) {
    if (count == 0)
        return {};
    std::string head = graphemePrefix(text, count);
    // Equal size means nothing was cut, so no ellipsis is due.
    if (head.size() == text.size())
        return std::string(text);
    head = graphemePrefix(head, count - 1); // room for the ellipsis
    const auto space = head.find_last_of(" \t\n");
    // With count 10, "a verylongwordindeed" has its space after 1 cluster, fewer than 5, so the
    // cut stays inside the word.
    if (space != std::string::npos && graphemeCount(std::string_view(head).substr(0, space)) >= count / 2)
        head.resize(space);
    // Drops separators left before the ellipsis: "red, gr" is cut to "red," and ends as "red…".
    while (!head.empty() && std::string_view(" \t\n,;:").find(head.back()) != std::string_view::npos)
        head.pop_back();
    return head + "…";
}

std::string onOneLine(std::string_view text) {
    std::string line;
    // Going byte by byte is enough, since the bytes of a multi-byte UTF-8 character never equal
    // these ASCII ones.
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    // Runs were already collapsed, so at most one space is left at the end.
    if (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

} // namespace kv::platform
