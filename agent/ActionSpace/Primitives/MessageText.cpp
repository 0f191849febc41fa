#include "agent/ActionSpace/Primitives/MessageText.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <cstdio>
#include <memory>

namespace kv::agent {

namespace {

// Byte offset after the first `limit` grapheme clusters, or npos when the text has no more than
// that many.
std::size_t clusterCut(std::string_view text, std::size_t limit) {
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        utext_close(ut);
        return std::string_view::npos;
    }
    it->setText(ut, status);
    std::size_t count = 0;
    int32_t boundary = it->first();
    std::size_t cut = std::string_view::npos;
    while ((boundary = it->next()) != icu::BreakIterator::DONE) {
        ++count;
        if (count == limit)
            cut = std::size_t(boundary);
        if (count > limit)
            break;
    }
    utext_close(ut);
    return count > limit ? cut : std::string_view::npos;
}

} // namespace

std::string truncatedForMessage(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) // fewer bytes than the limit: fewer characters too
        return std::string(text);
    std::size_t cut = clusterCut(text, limit);
    if (cut == std::string_view::npos)
        return std::string(text);
    return std::string(text.substr(0, cut)) + "...(truncated)";
}

void consoleLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace kv::agent
