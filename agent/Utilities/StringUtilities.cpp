/*
 * Text helpers in three groups: byte-wise ones (escape removal, trimming, joining, replacing),
 * JSON conversion, and Unicode work done through ICU. The ICU helpers convert UTF-8 to UTF-16,
 * change case or normalise there, and convert back. Failures come back as an absent value, false
 * or the unchanged text. The functions share no mutable state, so calls need no order.
 */
#include "agent/Utilities/StringUtilities.h"

#include "platform/core/Geometry.h"
#include "platform/core/Utf8.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <glib.h>

#include <nlohmann/json.hpp>

namespace kv::agent {

namespace StringUtilities {

std::string removeExtraBackslash(std::string_view text) {
    static const std::pair<std::string_view, std::string_view> escapes[] = {
        {"\\\\", "\\"}, {"\\t", "\t"}, {"\\n", "\n"}, {"\\r", "\r"},
        {"\\\"", "\""}, {"\\'", "'"},  {"\\/", "/"},
    };
    std::string out(text);
    // Each pass works on the result of the one before. Double backslashes collapse first, so two
    // backslashes and an n become backslash-n, which a later pass turns into a line break.
    for (const auto& [from, to] : escapes)
        out = replaceAll(std::move(out), from, to);
    return out;
}

std::string convertToCamelCase(std::string_view text) {
    // The words are views into the caller's text, which therefore has to stay alive until
    // camelCaseWords returns.
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        // Trailing blanks leave an empty range here, which must not become a word.
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    std::string out;
    for (const auto& w : camelCaseWords(words))
        out += w;
    return out;
}

std::optional<std::string> numberToAlphabet(long long number) {
    if (number < 1 || number > 26)
        return std::nullopt;
    // 64 is one below 'A' in ASCII: 1 gives 65 'A', 26 gives 90 'Z'.
    return std::string(1, char(64 + number));
}

std::optional<std::string> dictToJSON(const nlohmann::ordered_json& dictionary) {
    try {
        return dictionary.dump(2);
    } catch (const std::exception&) {
        return std::nullopt; // invalid UTF-8 inside a text value
    }
}

std::optional<std::map<std::string, std::string>> getStringDict(std::string_view text) {
    // With exceptions off, malformed text yields a discarded value instead of a throw.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : parsed.items()) {
        // A single non-text value rejects the whole object; an empty object gives an empty map.
        if (!value.is_string())
            return std::nullopt;
        out[key] = value.get<std::string>();
    }
    return out;
}

} // namespace StringUtilities

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), (int32_t)text.size()));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::vector<std::string> camelCaseWords(const std::vector<std::string_view>& words) {
    std::vector<std::string> out;
    out.reserve(words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        icu::UnicodeString w = fromUtf8(words[i]);
        if (i == 0) {
            w.toLower(icu::Locale::getRoot());
        } else {
            // Capitalised: first letter upper, the rest lower.
            icu::UnicodeString head = w.tempSubString(0, w.moveIndex32(0, 1));
            // The tail is cut before the head is upper-cased, because upper-casing can lengthen
            // the head (ß becomes SS) and its length would then no longer mark the split. The head
            // is one code point, so a surrogate pair stays whole.
            icu::UnicodeString tail = w.tempSubString(head.length());
            head.toUpper(icu::Locale::getRoot());
            tail.toLower(icu::Locale::getRoot());
            w = head + tail;
        }
        out.push_back(toUtf8(w));
    }
    return out;
}

bool isStringValue(const nlohmann::json& value) {
    return value.is_string();
}

std::string valueText(const nlohmann::json& value) {
    if (value.is_number_float())
        return platform::formatDouble(value.get<double>());
    // This test also holds for unsigned numbers, hence the second check: 18446744073709551615 read
    // as signed would print as -1.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? std::to_string(value.get<uint64_t>())
                                          : std::to_string(value.get<int64_t>());
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    if (value.is_string())
        return value.get<std::string>();
    return value.dump();
}

bool nsContains(std::string_view haystack, std::string_view needle) {
    // find reports an empty needle at position 0, so it has to be excluded first.
    return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

std::string unicodeLowercased(std::string_view text) {
    // Conversion to UTF-16 would put replacement characters in place of bad bytes, so invalid text
    // is returned before it.
    if (!platform::utf8::isValid(text))
        return std::string(text);
    icu::UnicodeString u = fromUtf8(text);
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    // Identical bytes have already matched, even invalid ones. Differing invalid texts stop here,
    // since replacement characters could make them look equal.
    if (!platform::utf8::isValid(a) || !platform::utf8::isValid(b))
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return false;
    icu::UnicodeString na = nfc->normalize(fromUtf8(a), status);
    icu::UnicodeString nb = nfc->normalize(fromUtf8(b), status);
    return U_SUCCESS(status) && na == nb;
}

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
bool isSpaceOrNewline(char c) {
    return isBlank(c) || c == '\n' || c == '\r';
}

// The second loop stops at b, so text made up wholly of trimmed characters gives an empty result.
template <class Pred> std::string trimWith(std::string_view text, Pred pred) {
    size_t b = 0, e = text.size();
    while (b < e && pred(text[b]))
        ++b;
    while (e > b && pred(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

} // namespace

std::string trimBlanks(std::string_view text) {
    return trimWith(text, isBlank);
}
std::string trimWhitespaceAndNewlines(std::string_view text) {
    return trimWith(text, isSpaceOrNewline);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += separator;
        out += parts[i];
    }
    return out;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern would match at each position and the loop below would not end.
    if (from.empty())
        return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continuing after the inserted text keeps it from being matched again: "a" to "aa"
        // terminates, and "aaa" with "aa" to "a" gives "aa".
        pos += to.size();
    }
    return text;
}

} // namespace kv::agent
