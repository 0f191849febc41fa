/*
 * Finds where a concept stands as whole words inside a longer text, and asks the accessibility
 * element for the frames of those places. Text and concept are both folded first, so case and runs
 * of blanks do not matter; matches in the folded text are then mapped back to character ranges of
 * the original, which the bounds query takes. A text that is nothing but the concept yields no
 * places. The quotation check shares the folding and matching but needs no ranges.
 */
#include "agent/Perception/Grounding/WordInText.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace kv::agent {
namespace {

// Bytes from 0x80 up belong to multi-byte UTF-8 characters and count as letters, so "caf" is not
// found in "café".
bool isWordByte(unsigned char c) {
    return std::isalnum(c) || c >= 0x80;
}

// The text's bytes folded to lower case and its runs of blanks to one space, with each folded byte's
// offset in the text.
struct Folded {
    std::string text;
    // One entry per byte of text; the two must grow together, or matches map back to the wrong
    // place.
    std::vector<std::size_t> offsets;
};

Folded fold(std::string_view text) {
    Folded out;
    bool blank = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            // Leading blanks are dropped here, and trailing ones never come out because a space is
            // written only once another character follows.
            blank = !out.text.empty();
            continue;
        }
        if (blank) {
            out.text += ' ';
            // The space takes the offset of the character after it; a folded concept neither
            // starts nor ends with a space, so no range edge rests on this entry.
            out.offsets.push_back(i);
            blank = false;
        }
        out.text += static_cast<char>(std::tolower(c));
        out.offsets.push_back(i);
    }
    return out;
}

// Characters (code points) of UTF-8 text before byte offset `end`.
int64_t charactersBefore(std::string_view text, std::size_t end) {
    // Continuation bytes (10xxxxxx) are skipped: in "Café menu", "menu" starts at byte 6 but at
    // character 5.
    int64_t count = 0;
    for (std::size_t i = 0; i < end && i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            ++count;
    return count;
}

// The places, in the folded text, where the folded concept stands as whole words.
std::vector<std::size_t> wholeWordPlaces(const std::string& haystack, const std::string& needle) {
    // The needle must not be empty, since its first and last bytes are read; both callers return
    // early for that.
    std::vector<std::size_t> places;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        const std::size_t end = at + needle.size();
        // An edge counts when either side of it is no word byte: "send" is refused inside
        // "resend", while a concept that begins with a bracket may follow a letter directly.
        const bool startsWord = at == 0 || !isWordByte(static_cast<unsigned char>(haystack[at - 1])) ||
                                !isWordByte(static_cast<unsigned char>(needle.front()));
        const bool endsWord = end == haystack.size() ||
                              !isWordByte(static_cast<unsigned char>(haystack[end])) ||
                              !isWordByte(static_cast<unsigned char>(needle.back()));
        if (startsWord && endsWord)
            places.push_back(at);
    }
    return places;
}

// The text with its typographic quotation marks made plain ones, which stand outside any word.
std::string plainQuotes(std::string_view text) {
    std::string out(text);
    for (std::string_view mark : {"\u201c", "\u201d", "\u2018", "\u2019", "\u201e", "\u00ab", "\u00bb"})
        for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
            out.replace(at, mark.size(), "\"");
    return out;
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

} // namespace

std::vector<platform::Range> wordsAmongOthers(std::string_view text, std::string_view conceptText) {
    const Folded haystack = fold(text);
    const std::string needle = fold(conceptText).text;
    if (needle.empty() || haystack.text == needle)
        return {};
    std::vector<platform::Range> ranges;
    for (const std::size_t at : wholeWordPlaces(haystack.text, needle)) {
        // For "Press  Send now" (two blanks) and "send", the folded match at 6 maps to bytes 7 to
        // 11, giving location 7 and length 4.
        const std::size_t first = haystack.offsets[at];
        const std::size_t last = haystack.offsets[at + needle.size() - 1] + 1;
        const int64_t location = charactersBefore(text, first);
        ranges.push_back(platform::Range{location, charactersBefore(text, last) - location});
    }
    return ranges;
}

std::optional<platform::Range> wordAmongOthers(std::string_view text, std::string_view conceptText) {
    auto ranges = wordsAmongOthers(text, conceptText);
    if (ranges.empty())
        return std::nullopt;
    return ranges.front();
}

bool wordOnlyQuotedInText(std::string_view text, std::string_view conceptText) {
    // Replacing the marks changes byte lengths, which does no harm here because the offsets are
    // not used.
    const Folded haystack = fold(plainQuotes(text));
    const std::string needle = fold(conceptText).text;
    if (needle.empty() || haystack.text == needle)
        return false;
    const auto places = wholeWordPlaces(haystack.text, needle);
    const std::string_view folded = haystack.text;
    // One unquoted place is enough for false: 'Press "Send" to send' fails, 'Press "Send" now'
    // holds. Without the check for emptiness, all_of would be true for a text that lacks the
    // concept.
    return !places.empty() && std::all_of(places.begin(), places.end(), [&](std::size_t at) {
        const std::size_t end = at + needle.size();
        return at > 0 && isQuote(folded[at - 1]) && end < folded.size() && isQuote(folded[end]);
    });
}

std::vector<Rect> wordFramesInText(const UIElement& text, std::string_view conceptText) {
    auto role = text.role();
    if (!role || *role != toAX(Role::staticText))
        return {};
    auto content = text.stringAttribute(Attribute::value);
    if (!content || !*content)
        return {};
    std::vector<Rect> frames;
    for (const auto& range : wordsAmongOthers(**content, conceptText)) {
        auto bounds = text.parameterizedAttribute(toAX(Attribute::boundsForRangeParameterized), range);
        // A place without bounds or with an empty frame is skipped, so the frames can be fewer
        // than the places and their indices need not match.
        if (!bounds || !*bounds)
            continue;
        const Rect* frame = (*bounds)->as<Rect>();
        if (frame && frame->width() > 0 && frame->height() > 0)
            frames.push_back(*frame);
    }
    return frames;
}

std::optional<Rect> wordFrameInText(const UIElement& text, std::string_view conceptText) {
    auto frames = wordFramesInText(text, conceptText);
    if (frames.empty())
        return std::nullopt;
    // The first place that has a usable frame, which may be a later one than wordAmongOthers
    // returns.
    return frames.front();
}

} // namespace kv::agent
