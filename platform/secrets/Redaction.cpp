/*
 * Replaces registered secrets in text with a fixed mask. Registering a secret works out the ways
 * it may be written, in URLs and in JSON, and adds them to a process-wide list. Redacting searches
 * the text for each form, collects the byte ranges found and masks their union in one pass. A
 * secret must therefore be registered before the text that may hold it is redacted.
 */
#include "platform/secrets/Redaction.h"

#include "platform/core/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace kv::platform {
namespace {

// A secret cut short in the text is still masked if at least this many of its first bytes are
// there. Forms shorter than this must match whole.
constexpr std::size_t minimumPrefix = 8;
constexpr std::string_view mask = "<redacted>";

struct Registry {
    std::mutex mutex;
    std::vector<std::string> secrets;
    std::vector<std::string> forms; // every secret in each written form, without repeats
};

Registry& registry() {
    // Made on first use, so registering works even while other static objects are being set up.
    static Registry instance;
    return instance;
}

// Escapes byte by byte whatever is not a letter, digit or one of - _ . ~ and so turns a slash into
// %2F or %2f, as hexFormat chooses.
std::string urlEncoded(std::string_view text, const char* hexFormat) {
    std::string out;
    // Unsigned, because isalnum is undefined for negative values and a negative number would print
    // as more than two hex digits.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the percent sign, two digits and the terminating null.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, hexFormat, c);
            out += escaped;
        }
    }
    return out;
}

std::string jsonEscaped(const std::string& text, bool asciiOnly) {
    // Invalid UTF-8 is replaced here, where the default handler would throw. The quotes that dump
    // puts around the text are cut off below.
    const std::string quoted =
        nlohmann::json(text).dump(-1, ' ', asciiOnly, nlohmann::json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

std::vector<std::string> writtenForms(const std::string& secret) {
    std::string slashEscaped = jsonEscaped(secret, false);
    // Steps over the two characters just written, or the same slash would be found for ever: a/b
    // becomes a\/b, and the search resumes at index 3, the b.
    for (std::size_t at = slashEscaped.find('/'); at != std::string::npos;
         at = slashEscaped.find('/', at + 2))
        slashEscaped.replace(at, 1, "\\/");
    return {secret,
            urlEncoded(secret, "%%%02X"),
            urlEncoded(secret, "%%%02x"),
            jsonEscaped(secret, false),
            jsonEscaped(secret, true),
            slashEscaped};
}

// Adds the span of each occurrence of form, and of each prefix of it at least minimumPrefix long.
void findForm(std::string_view text, std::string_view form,
              std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    const std::size_t headLength = std::min(minimumPrefix, form.size());
    const std::string_view head = form.substr(0, headLength);
    // Moves on by one byte and not by the match length, so occurrences that overlap are found too.
    for (std::size_t at = text.find(head); at != std::string_view::npos; at = text.find(head, at + 1)) {
        std::size_t length = headLength;
        // Extends the match as far as text and form agree: if 10 bytes of a 12-byte form stand in
        // the text, the span covers those 10.
        while (length < form.size() && at + length < text.size() && text[at + length] == form[length])
            ++length;
        spans.emplace_back(at, at + length);
    }
}

// Masks the union of the spans: forms that overlap (a key and its escaped form) go as one.
std::string masked(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    // The merge below needs the spans ordered by start, while they arrive grouped by form.
    std::sort(spans.begin(), spans.end());
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < spans.size();) {
        auto [start, end] = spans[i];
        // Spans that merely touch are joined as well: 0-8, 5-12 and 12-20 become 0-20 and leave a
        // single mask.
        for (++i; i < spans.size() && spans[i].first <= end; ++i)
            end = std::max(end, spans[i].second);
        out.append(text.substr(copied, start - copied));
        out.append(mask);
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace

void registerSecretForRedaction(const std::string& secret) {
    // So short a text would turn up by chance in ordinary output and mask it everywhere.
    if (secret.size() < 4)
        return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (std::find(r.secrets.begin(), r.secrets.end(), secret) != r.secrets.end())
        return;
    r.secrets.push_back(secret);
    // For a secret of plain letters and digits all the forms are the same, and just one is kept.
    for (std::string& form : writtenForms(secret))
        if (std::find(r.forms.begin(), r.forms.end(), form) == r.forms.end())
            r.forms.push_back(std::move(form));
}

std::string redacted(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    {
        // The lock covers the search alone; the spans are offsets into text, so masking needs
        // nothing from the registry.
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        for (const std::string& form : r.forms)
            findForm(text, form, spans);
    }
    if (spans.empty())
        return std::string(text);
    return masked(text, spans);
}

std::string redactedExcerpt(std::string_view text, std::size_t maxBytes) {
    // Redacted whole first: a cut inside a secret would leave a head too short to be recognised.
    std::string excerpt = redacted(text);
    if (excerpt.size() <= maxBytes)
        return excerpt;
    constexpr std::string_view cutMark = "\u2026";
    // The limit counts bytes, and the mark takes three in UTF-8: with a limit of 10, seven bytes
    // of text stay.
    excerpt.resize(maxBytes > cutMark.size() ? maxBytes - cutMark.size() : 0);
    // The cut may fall inside a multi-byte character, whose leading bytes would leave invalid
    // UTF-8 before the mark.
    excerpt.resize(excerpt.size() - utf8::incompleteTail(excerpt));
    return excerpt + std::string(cutMark);
}

} // namespace kv::platform
